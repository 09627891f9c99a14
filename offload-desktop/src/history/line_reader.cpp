/*
 * Collects lines from 8192-byte reads. A line that spans several reads grows in one string until
 * its line end arrives, then take checks it and moves it to the result. Whatever was collected
 * before a failure is still returned, with whole set to false.
 */
#include "history/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/text.h"

namespace kivo::history {

namespace {

// False when the line is not UTF-8.
bool take(std::string& line, Lines& out) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!valid_utf8(line)) return false;
  out.lines.push_back(std::move(line));
  // A moved-from string has no specified content, and the caller appends the next line to this
  // one.
  line.clear();
  return true;
}

}  // namespace

Result<Lines> read_lines(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::system(errno));
  Lines out;
  std::string line;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.whole = false;
      break;
    }
    if (n == 0) {
      // An empty rest means the file ended with a line end, which adds no extra line.
      if (!line.empty() && !take(line, out)) out.whole = false;
      break;
    }
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    bool ok = true;
    for (std::size_t end; ok && (end = chunk.find('\n')) != chunk.npos;) {
      line.append(chunk.substr(0, end));
      chunk.remove_prefix(end + 1);
      ok = take(line, out);
    }
    if (!ok) {
      out.whole = false;
      break;
    }
    line.append(chunk);
  }
  ::close(fd);
  return out;
}

}  // namespace kivo::history

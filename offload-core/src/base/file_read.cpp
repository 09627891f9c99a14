/*
 * Opens a path, checks on the open descriptor that it is a regular file within the cap, then reads
 * to end of file into a growing buffer. The UTF-8 and first-line readers go through the same
 * routine and so refuse the same kinds of file.
 */
#include "base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/text.h"

namespace kivo {

Result<std::string> read_whole_file(const std::filesystem::path& p, std::size_t max_bytes) {
  // O_NONBLOCK lets the open of a FIFO with no writer return at once, so that the type check below
  // can refuse it.
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(Error::system(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(Error::system(errno));
  if (!S_ISREG(st.st_mode)) return fail(Error::system(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return fail(Error::system(EFBIG));
  }
  // The size may change under us (and proc files report none): reading one byte past the cap
  // tells a file that grew.
  const std::size_t cap = max_bytes == kAnySize ? kAnySize : max_bytes + 1;
  // One byte above the reported size, so a file that kept its size reaches end of file without a
  // resize. A proc file reporting 0 starts at 1 byte and doubles.
  std::string out(std::min(cap, static_cast<std::size_t>(st.st_size) + 1), '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      // With max_bytes 100 the buffer stops at 101 bytes; once it is full, got is 101 and the
      // check after the loop answers EFBIG.
      if (out.size() >= cap) break;
      out.resize(std::min(cap, out.size() * 2));
    }
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::system(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_bytes) return fail(Error::system(EFBIG));
  out.resize(got);
  return out;
}

Result<std::string> read_utf8_file(const std::filesystem::path& p) {
  auto bytes = read_whole_file(p);
  if (bytes && !valid_utf8(*bytes)) return fail(Error::other(kNotUtf8));
  return bytes;
}

std::string read_first_line(const std::filesystem::path& p) {
  auto text = read_whole_file(p, 64 * 1024);
  if (!text) return "";
  // Without a newline find gives npos, and substr then takes the whole text.
  return text->substr(0, text->find('\n'));
}

bool is_not_found(const Error& e) {
  return e.kind == ErrorKind::kSystem && (e.os_code == ENOENT || e.os_code == ENOTDIR);
}

}  // namespace kivo

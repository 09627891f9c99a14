#include "history/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "base/atomic_file.h"
#include "base/time_format.h"
#include "history/line_reader.h"
#include "settings/data_dir.h"
#include "settings/strict_json.h"

namespace kivo::history {

namespace fs = std::filesystem;

namespace {

// Appends, trims and deletes of this process take turns, so that runs finishing together never
// interleave their lines or lose one to a trim.
std::mutex& history_mutex() {
  static std::mutex mu;
  return mu;
}

// Longer than any line of ours: a tail this long is left alone.
constexpr std::size_t kMaxTornTail = 1 << 20;

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A process killed inside an append can leave the file's last line unfinished. That fragment
// is cut off, so that the next line does not fuse with it; a last line that is a whole entry
// and only lacks its line end gets one.
void end_torn_line(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return;
  auto size = static_cast<std::size_t>(st.st_size);
  char last = 0;
  if (::pread(fd, &last, 1, static_cast<off_t>(size - 1)) != 1 || last == '\n') return;
  std::size_t from = size > kMaxTornTail ? size - kMaxTornTail : 0;
  std::string tail(size - from, '\0');
  if (::pread(fd, tail.data(), tail.size(), static_cast<off_t>(from)) !=
      static_cast<ssize_t>(tail.size())) {
    return;
  }
  std::size_t nl = tail.rfind('\n');
  if (nl == tail.npos && from > 0) {
    write_all(fd, "\n");
    return;
  }
  std::size_t start = nl == tail.npos ? 0 : nl + 1;
  if (parse_entry_line(std::string_view(tail).substr(start))) {
    write_all(fd, "\n");
  } else if (::ftruncate(fd, static_cast<off_t>(from + start)) != 0) {
    write_all(fd, "\n");
  }
}

// Keeps the newest kHistoryLines lines. A file that could not be read to its end is not
// rewritten: that would drop the lines behind the unreadable one.
void trim(const fs::path& path) {
  auto read = read_lines(path);
  if (!read || !read->whole || read->lines.size() <= kHistoryLines) return;
  std::string text;
  for (auto it = read->lines.end() - kHistoryLines; it != read->lines.end(); ++it) {
    text += *it;
    text += '\n';
  }
  struct stat st {};
  mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  fs::path temp = path;
  temp += ".tmp";
  (void)write_file_atomic(path, text, {temp, mode});
}

}  // namespace

nlohmann::ordered_json entry_to_json(const Entry& e) { return settings::record_to_json(e); }

std::string entry_json(const Entry& e) { return settings::dump_json(entry_to_json(e)); }

std::optional<Entry> parse_entry_line(std::string_view line) {
  // The library would skip a byte-order mark; a line of ours never starts with one.
  if (line.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto json = settings::parse_strict_json(line);
  if (!json) return std::nullopt;
  Entry e;
  if (!settings::read_record(*json, e, false)) return std::nullopt;
  return e;
}

std::optional<fs::path> history_path() {
  auto dir = settings::data_dir();
  if (!dir) return std::nullopt;
  return *dir / "history.jsonl";
}

void append_history(const Entry& e) {
  auto path = history_path();
  if (!path) return;
  std::lock_guard lock(history_mutex());
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  std::string line = entry_json(e) + "\n";
  int fd = ::open(path->c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    end_torn_line(fd);
    // One write per line, flushed to the disk before the trim reads the file.
    if (write_all(fd, line)) ::fdatasync(fd);
    ::close(fd);
  }
  trim(*path);
}

std::vector<Entry> read_history(std::size_t limit) {
  std::vector<Entry> out;
  auto path = history_path();
  if (!path) return out;
  auto read = read_lines(*path);
  if (!read) return out;
  for (const std::string& line : read->lines) {
    if (auto e = parse_entry_line(line)) out.push_back(std::move(*e));
  }
  std::reverse(out.begin(), out.end());
  if (limit != 0 && out.size() > limit) out.resize(limit);
  return out;
}

Status delete_history() {
  auto path = history_path();
  if (!path) return {};
  std::lock_guard lock(history_mutex());
  if (::unlink(path->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    return fail(Error::other("could not clear the history: " + Error::system(errno).text));
  }
  return {};
}

std::string utc_minute_stamp() { return utc_minutes(now_file_time().secs); }

}  // namespace kivo::history

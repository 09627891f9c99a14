#include "journal/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/decimal.h"
#include "base/file_io.h"
#include "base/text.h"
#include "platform/file_ops.h"
#include "platform/file_system.h"

namespace kivo::journal {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadBuffer = 8192;
constexpr std::string_view kTimeSeparator = "\tm=";

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, so a failing close is seen.
  Status close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return fail(Error::system(errno));
    return {};
  }

 private:
  int fd_;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Optional "+", then one or more hex digits with a value that fits 128 bits.
std::optional<Hash128> parse_hash_field(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  Hash128 h;
  for (char c : s) {
    int v = hex_digit(c);
    if (v < 0 || (h.high >> 60) != 0) return std::nullopt;
    h.high = (h.high << 4) | (h.low >> 60);
    h.low = (h.low << 4) | static_cast<std::uint64_t>(v);
  }
  return h;
}

void store(Journal& j, std::string key, const JournalEntry& entry,
           std::optional<std::uint64_t> time_ms) {
  if (time_ms) {
    j.times[key] = *time_ms;
  } else {
    j.times.erase(key);
  }
  j.entries[std::move(key)] = entry;
}

void read_line(Journal& j, std::string_view line) {
  const std::size_t t1 = line.find('\t');
  if (t1 == std::string_view::npos) return;
  const std::size_t t2 = line.find('\t', t1 + 1);
  if (t2 == std::string_view::npos) return;
  auto hash = parse_hash_field(line.substr(0, t1));
  auto size = parse_decimal_u64(line.substr(t1 + 1, t2 - t1 - 1));
  if (!hash || !size) return;
  JournalPath p = parse_journal_path(line.substr(t2 + 1));
  store(j, std::move(p.path), {*hash, *size}, p.time_ms);
}

Error not_utf8() { return Error::other("stream did not contain valid UTF-8"); }

Result<std::size_t> read_some(int fd, char* buf, std::size_t len) {
  for (;;) {
    ssize_t n = ::read(fd, buf, len);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(Error::system(errno));
  }
}

Result<std::size_t> pread_some(int fd, char* buf, std::size_t len, off_t at) {
  for (;;) {
    ssize_t n = ::pread(fd, buf, len, at);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(Error::system(errno));
  }
}

// The bytes after the last line feed of a file of `size` bytes, and where they start.
Result<std::pair<off_t, std::string>> last_line(int fd, off_t size) {
  std::string tail;
  char buf[kReadBuffer];
  off_t end = size;
  while (end > 0) {
    const off_t start = end > static_cast<off_t>(kReadBuffer) ? end - kReadBuffer : 0;
    const auto want = static_cast<std::size_t>(end - start);
    auto n = pread_some(fd, buf, want, start);
    if (!n) return fail(std::move(n.error()));
    if (*n != want) return fail(Error::unexpected_eof("the journal changed while it was read"));
    const std::string_view chunk(buf, want);
    const std::size_t lf = chunk.rfind('\n');
    if (lf != std::string_view::npos) {
      tail.insert(0, chunk.substr(lf + 1));
      return std::pair{start + static_cast<off_t>(lf) + 1, std::move(tail)};
    }
    tail.insert(0, chunk);
    end = start;
  }
  return std::pair{off_t{0}, std::move(tail)};
}

// A crash may have cut the last append short. Text the loader read stays and gets its line
// feed; bytes it passed over (not UTF-8) are cut away, so they never end up inside a line.
Status close_off_cut_line(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(Error::system(errno));
  if (st.st_size == 0) return {};
  char last = 0;
  auto n = pread_some(fd, &last, 1, st.st_size - 1);
  if (!n) return fail(std::move(n.error()));
  if (*n == 1 && last == '\n') return {};
  auto tail = last_line(fd, st.st_size);
  if (!tail) return fail(std::move(tail.error()));
  if (valid_utf8(tail->second)) return write_all(fd, "\n");
  if (::ftruncate(fd, tail->first) != 0) return fail(Error::system(errno));
  return {};
}

}  // namespace

std::string journal_line(std::string_view key, const Hash128& hash, std::uint64_t size,
                         std::optional<std::uint64_t> time_ms) {
  std::string line = to_hex(hash);
  line += '\t';
  line += std::to_string(size);
  line += '\t';
  line += key;
  if (time_ms) {
    line += kTimeSeparator;
    line += std::to_string(*time_ms);
  }
  line += '\n';
  return line;
}

JournalPath parse_journal_path(std::string_view field) {
  const std::size_t at = field.rfind(kTimeSeparator);
  if (at != std::string_view::npos) {
    if (auto t = parse_decimal_u64(field.substr(at + kTimeSeparator.size()))) {
      return {std::string(field.substr(0, at)), *t};
    }
  }
  return {std::string(field), std::nullopt};
}

Result<Journal> load_journal(const fs::path& file) {
  Journal j;
  j.path = file;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return j;
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(Error::system(errno));

  char buf[kReadBuffer];
  std::string line;
  for (;;) {
    auto n = read_some(fd.get(), buf, sizeof buf);
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) break;
    std::string_view chunk(buf, *n);
    for (std::size_t lf; (lf = chunk.find('\n')) != std::string_view::npos;) {
      line.append(chunk.substr(0, lf));
      chunk.remove_prefix(lf + 1);
      if (line.ends_with('\r')) line.pop_back();
      if (!valid_utf8(line)) return fail(not_utf8());
      read_line(j, line);
      line.clear();
    }
    line.append(chunk);
  }
  // Our appends always end in a line feed: a last line without one is the part of a line a
  // crash cut short. It is read when it is text (possibly a whole record) and passed over
  // when the cut fell inside a character.
  if (line.ends_with('\r')) line.pop_back();  // as it will read once a line feed follows
  if (!line.empty() && valid_utf8(line)) read_line(j, line);
  return j;
}

Status append_journal(Journal& journal, std::string_view key, const Hash128& hash,
                      std::uint64_t size, std::optional<std::uint64_t> time_ms) {
  if (key.find_first_of("\r\n") != std::string_view::npos || !valid_utf8(key)) {
    return fail(Error::invalid_input("a journal path must be one line of UTF-8 text"));
  }
  Fd fd(::open(journal.path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (fd.get() < 0) return fail(Error::system(errno));
  if (auto s = close_off_cut_line(fd.get()); !s) return s;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(Error::system(errno));
  const bool first_line = st.st_size == 0;
  if (auto s = write_all(fd.get(), journal_line(key, hash, size, time_ms)); !s) return s;
  while (::fdatasync(fd.get()) != 0) {
    if (errno != EINTR) return fail(Error::system(errno));
  }
  if (auto s = fd.close(); !s) return s;
  if (first_line) {
    if (auto s = platform::sync_dir(journal.path.parent_path()); !s) return s;
  }
  store(journal, std::string(key), {hash, size}, time_ms);
  return {};
}

std::optional<JournalEntry> journal_entry(const Journal& journal, std::string_view key) {
  auto it = journal.entries.find(std::string(key));
  if (it == journal.entries.end()) return std::nullopt;
  return it->second;
}

bool journal_has_file(const Journal& journal, std::string_view key, const fs::path& card_file) {
  if (journal.entries.empty()) return false;
  const std::string k(key);
  auto it = journal.entries.find(k);
  if (it == journal.entries.end()) return false;
  auto meta = platform::lstat_file(card_file);
  if (!meta || !meta->regular || meta->size != it->second.size) return false;
  auto recorded = journal.times.find(k);
  if (recorded == journal.times.end()) return true;
  auto now = mtime_ms(meta->modified);
  if (!now) return false;
  const std::uint64_t a = *now, b = recorded->second;
  return (a > b ? a - b : b - a) < 2;
}

std::optional<std::uint64_t> mtime_ms(const FileTime& modified) {
  if (modified.secs < 0) return std::nullopt;
  const auto secs = static_cast<std::uint64_t>(modified.secs);
  if (secs > (UINT64_MAX - 999) / 1000) return std::nullopt;
  return secs * 1000 + modified.nanos / 1000000;
}

}  // namespace kivo::journal

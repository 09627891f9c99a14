/*
 * Adds one line to the end of an open file and returns only after it has been synced.
 * append_line_to first mends a last line without a line feed through close_off_cut_line, which
 * searches backwards with last_line and then ends or removes that line; only then does it write,
 * sync and close. The first error ends the sequence.
 */
#include "platform/append_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "base/fd_io.h"
#include "platform/fd.h"
#include "platform/file_system.h"

namespace kivo::platform {

namespace {

constexpr std::size_t kChunk = 8192;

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
  char buf[kChunk];
  // Reads blocks from the end towards the start and puts each in front of the tail. A file of
  // 20000 bytes without a line feed is read from 11808, then 3616, then 0.
  for (off_t end = size; end > 0;) {
    const off_t start = end > static_cast<off_t>(kChunk) ? end - static_cast<off_t>(kChunk) : 0;
    const auto want = static_cast<std::size_t>(end - start);
    auto n = pread_some(fd, buf, want, start);
    if (!n) return fail(std::move(n.error()));
    if (*n != want) return fail(Error::unexpected_eof("the file shrank while it was read"));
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

Status close_off_cut_line(int fd, off_t size,
                          const std::function<bool(std::string_view)>& keep_cut_line) {
  if (size == 0) return {};
  char last = 0;
  auto n = pread_some(fd, &last, 1, size - 1);
  if (!n) return fail(std::move(n.error()));
  if (*n == 1 && last == '\n') return {};
  auto tail = last_line(fd, size);
  if (!tail) return fail(std::move(tail.error()));
  // Reading with pread leaves the file offset alone, and O_APPEND puts this byte at the end.
  if (keep_cut_line(tail->second)) return write_all(fd, "\n");
  if (::ftruncate(fd, tail->first) != 0) return fail(Error::system(errno));
  return {};
}

}  // namespace

Result<bool> append_line_to(Fd fd, std::string_view line,
                            const std::function<bool(std::string_view)>& keep_cut_line) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(Error::system(errno));
  if (auto s = close_off_cut_line(fd.get(), st.st_size, keep_cut_line); !s) {
    return fail(std::move(s.error()));
  }
  if (auto s = write_all(fd.get(), line); !s) return fail(std::move(s.error()));
  if (auto s = sync_fd(fd.get(), SyncKind::kData); !s) return fail(std::move(s.error()));
  // On Linux the descriptor is gone even after EINTR, and the data is already synced.
  if (fd.close() != 0 && errno != EINTR) return fail(Error::system(errno));
  // The size is from before the mending, so a file emptied by cutting its only line still gives
  // false.
  return st.st_size == 0;
}

}  // namespace kivo::platform

/*
 * Supplies bytes by absolute offset from a regular file or from memory, and two helpers that turn
 * such reads into strings. The helpers clip or check the request against size() before allocating,
 * then let read_at report how much really arrived.
 */
#include "exif/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kivo::exif {

namespace {

// Owns the descriptor and closes it once, which is why copying is deleted. The size is the one
// taken at opening; if the file shrinks later, read_at simply returns fewer bytes.
class FileSource : public ByteSource {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::uint64_t size() const override { return size_; }

  std::optional<std::size_t> read_at(std::uint64_t offset, char* buf, std::size_t len) override {
    std::size_t done = 0;
    while (done < len) {
      // off_t is signed, so a larger offset would turn negative in the cast below; it is treated
      // as the end of the data.
      if (offset + done > static_cast<std::uint64_t>(INT64_MAX)) break;
      ssize_t n = ::pread(fd_, buf + done, len - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        // A signal interrupted the call before it read anything; the bytes already in done stay
        // valid.
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

}  // namespace

std::unique_ptr<ByteSource> open_file_source(const std::filesystem::path& path) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that the fstat check
  // below can reject it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FileSource>(fd, static_cast<std::uint64_t>(st.st_size));
}

std::optional<std::size_t> MemorySource::read_at(std::uint64_t offset, char* buf, std::size_t len) {
  // Must come first, or the subtraction below would wrap.
  if (offset >= bytes_.size()) return 0;
  std::size_t n = std::min<std::uint64_t>(len, bytes_.size() - offset);
  std::memcpy(buf, bytes_.data() + offset, n);
  return n;
}

std::optional<std::string> read_up_to(ByteSource& src, std::uint64_t offset, std::size_t len) {
  std::uint64_t size = src.size();
  std::size_t want =
      offset >= size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(len, size - offset));
  std::string out(want, '\0');
  auto n = src.read_at(offset, out.data(), want);
  if (!n) return std::nullopt;
  out.resize(*n);
  return out;
}

std::optional<std::string> read_exact(ByteSource& src, std::uint64_t offset, std::size_t len) {
  std::uint64_t size = src.size();
  // Compared in two steps because offset + len could wrap. With size 100, offset 90 and len 20, 20
  // > 10 refuses the read.
  if (offset > size || len > size - offset) return std::nullopt;
  std::string out(len, '\0');
  auto n = src.read_at(offset, out.data(), len);
  if (!n || *n != len) return std::nullopt;
  return out;
}

}  // namespace kivo::exif

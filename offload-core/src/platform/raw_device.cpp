/*
 * Owns one descriptor of a block device or image file and moves whole buffers through it at
 * explicit offsets, so calls share no file position. open_raw_device makes the RawDevice, whose
 * destructor closes the descriptor. After write_at, flush_to_medium has to run before read_at can
 * show what the medium itself holds.
 */
#include "platform/raw_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd_io.h"

namespace kivo::platform {

RawDevice::~RawDevice() {
  if (fd_ >= 0) ::close(fd_);
}

// Closes the descriptor held so far and leaves -1 in the source, whose destructor then closes
// nothing. The self check keeps a live descriptor from being closed and lost.
RawDevice& RawDevice::operator=(RawDevice&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Result<std::size_t> RawDevice::read_at(std::uint64_t offset, std::byte* buf,
                                       std::size_t len) const {
  std::size_t done = 0;
  // pread may return less than asked, so each round continues at offset + done. The end of the
  // device gives a short count, not an error.
  while (done < len) {
    ssize_t n = ::pread(fd_, buf + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::system(errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Status RawDevice::write_at(std::uint64_t offset, const std::byte* buf, std::size_t len) const {
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::pwrite(fd_, buf + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::system(errno));
    if (n == 0) return fail(Error::system(EIO));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status RawDevice::flush_to_medium() const {
  // Dirty pages have to be written out first, because POSIX_FADV_DONTNEED does not discard them.
  if (Status s = sync_fd(fd_); !s) return s;
  struct stat st;
  if (::fstat(fd_, &st) == 0 && S_ISBLK(st.st_mode)) ::ioctl(fd_, BLKFLSBUF, 0);
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
  return {};
}

bool RawDevice::read_only() const {
  int ro = 0;
  // A failing ioctl, as on an image file, answers false.
  return ::ioctl(fd_, BLKROGET, &ro) == 0 && ro != 0;
}

Result<RawDevice> open_raw_device(const std::filesystem::path& device, bool write) {
  int flags = O_CLOEXEC | (write ? O_RDWR | O_EXCL : O_RDONLY);
  int fd = ::open(device.c_str(), flags);
  if (fd < 0) return fail(Error::system(errno));
  return RawDevice(fd);
}

bool is_block_device(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

Status unmount_directly(const std::filesystem::path& mount_point) {
  if (::umount2(mount_point.c_str(), 0) != 0) return fail(Error::system(errno));
  return {};
}

}  // namespace kivo::platform

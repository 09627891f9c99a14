// Raw access to a card's volume device: a block device, or an image file holding a filesystem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "base/error.h"

namespace kivo::platform {

class RawDevice {
 public:
  explicit RawDevice(int fd) : fd_(fd) {}  // takes the descriptor over
  ~RawDevice();
  RawDevice(RawDevice&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  RawDevice& operator=(RawDevice&& other) noexcept;
  RawDevice(const RawDevice&) = delete;
  RawDevice& operator=(const RawDevice&) = delete;

  // Reads from `offset` until `len` bytes or the end of the device; answers the count.
  Result<std::size_t> read_at(std::uint64_t offset, std::byte* buf, std::size_t len) const;
  // Writes every byte; a write that fails or accepts nothing fails with its errno (EIO for 0).
  Status write_at(std::uint64_t offset, const std::byte* buf, std::size_t len) const;
  // Puts written bytes on the medium and drops them from the caches, so the next read comes
  // from the medium: fsync, then the block device's buffer flush, then the page cache.
  Status flush_to_medium() const;
  // The kernel marks a locked (write-protected) card read-only.
  bool read_only() const;

 private:
  int fd_;
};

// open(2) of the device: read-only, or read-write and exclusive (a block device that holds a
// mounted filesystem, or that another program opened exclusively, fails with EBUSY).
Result<RawDevice> open_raw_device(const std::filesystem::path& device, bool write);

bool is_block_device(const std::filesystem::path& p);

// umount(2) of a mount point, for a process that runs as root without the disk service.
Status unmount_directly(const std::filesystem::path& mount_point);

}  // namespace kivo::platform

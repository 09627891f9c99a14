// The page cache of the device a FUSE server reads and writes: ntfs-3g and exfat-fuse serve a
// drive from its block device through that cache, so a copy read back through such a drive,
// even past the drive's own cache, is answered from memory unless the device's cache is dropped.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "base/error.h"
#include "platform/fd.h"
#include "platform/mounts.h"

namespace kivo::platform {

class DeviceCache {
 public:
  // Opens the block device node for reading, as far as this process may by its own
  // permissions: a plain open(2), never a request to anyone who could ask for a password.
  static Result<std::shared_ptr<DeviceCache>> open(const std::filesystem::path& node);
  explicit DeviceCache(Fd fd) : fd_(std::move(fd)) {}

  // Writes back what is dirty there and drops every cached page of it, so the next read of a
  // copy on the drive comes from the medium.
  Status drop();

 private:
  Fd fd_;
};

// What copies on a mount are read back from, past their own file's cache.
struct ReadBackPath {
  enum class Kind {
    kMedium,  // a file system of the kernel's: the read-back reads the medium
    kDevice,  // a FUSE server's block device, whose cache must be dropped first
    kMemory,  // any other FUSE file system (a view of a folder, an image file, an archive), or a
              // share: its server may answer from a cache of its own
  };
  Kind kind = Kind::kMedium;
  std::filesystem::path device;  // kDevice: the device node
};
ReadBackPath read_back_path(const MountEntry& m, const std::filesystem::path& sysfs = "/sys");

}  // namespace kivo::platform

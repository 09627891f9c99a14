#include "platform/device_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/block_devices.h"

namespace kivo::platform {

Result<std::shared_ptr<DeviceCache>> DeviceCache::open(const std::filesystem::path& node) {
  Fd fd(::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return fail(Error::system(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(Error::system(errno));
  if (!S_ISBLK(st.st_mode)) return fail(Error::system(ENOTBLK));
  return std::make_shared<DeviceCache>(std::move(fd));
}

Status DeviceCache::drop() {
  // Dirty pages are never dropped: write them first (the copies were flushed through the
  // server, so there is seldom anything left), then drop what is clean.
  if (::sync_file_range(
          fd_.get(), 0, 0,
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
    return fail(Error::system(errno));
  }
  if (int e = ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_DONTNEED); e != 0) {
    return fail(Error::system(e));
  }
  return {};
}

ReadBackPath read_back_path(const MountEntry& m, const std::filesystem::path& sysfs) {
  if (is_network_fs(m.fs_type)) return {ReadBackPath::Kind::kMemory, {}};
  if (!is_fuse_fs(m.fs_type)) return {};
  // fuseblk names its device by its own number; a server mounted without it by its source. A
  // server of an image file or a folder may keep what it read in memory of its own.
  auto dev = device_of(m);
  auto node = dev ? device_node(*dev, m.source, sysfs) : std::nullopt;
  struct stat st {};
  if (!node || ::stat(node->c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
    return {ReadBackPath::Kind::kMemory, {}};
  }
  return {ReadBackPath::Kind::kDevice, *node};
}

}  // namespace kivo::platform

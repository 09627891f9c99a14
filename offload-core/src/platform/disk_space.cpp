#include "platform/disk_space.h"

#include <sys/statvfs.h>

namespace kivo::platform {

std::optional<DiskSpace> disk_space(const std::filesystem::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // No blocks in all says nothing of the space (ramfs, some FUSE file systems): unknown, not full.
  if (st.f_blocks == 0) return std::nullopt;
  return DiskSpace{static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize,
                   static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize};
}

}  // namespace kivo::platform

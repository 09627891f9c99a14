// Free and total space of the filesystem that holds a path (statvfs).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kivo::platform {

struct DiskSpace {
  std::uint64_t available = 0;  // bytes the caller may still write
  std::uint64_t total = 0;
};
// None when it cannot be asked, or when the file system counts no blocks in all (space unknown).
std::optional<DiskSpace> disk_space(const std::filesystem::path& path);

}  // namespace kivo::platform

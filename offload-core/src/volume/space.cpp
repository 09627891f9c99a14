#include "volume/space.h"

#include <system_error>

#include "base/deadline.h"
#include "platform/disk_space.h"
#include "volume/volume_info.h"

namespace kivo::volume {

namespace fs = std::filesystem;

namespace {

std::optional<platform::DiskSpace> space_of(const fs::path& path) {
  if (drive_missing(path)) return std::nullopt;
  fs::path cur = path;
  for (;;) {
    std::error_code ec;
    if (fs::exists(fs::status(cur, ec))) break;
    fs::path parent = cur.parent_path();
    if (parent.empty() || parent == cur) return std::nullopt;
    cur = std::move(parent);
  }
  return platform::disk_space(cur);
}

}  // namespace

std::optional<std::uint64_t> free_bytes_of(const fs::path& path) {
  auto s = space_of(path);
  if (!s) return std::nullopt;
  return s->available;
}

std::optional<std::uint64_t> total_bytes_of(const fs::path& path) {
  auto s = space_of(path);
  if (!s) return std::nullopt;
  return s->total;
}

std::optional<std::uint64_t> free_space_within(const fs::path& path,
                                               std::chrono::milliseconds deadline) {
  return run_within<std::uint64_t>(deadline, [path] { return free_bytes_of(path); });
}

std::optional<std::uint64_t> total_space_within(const fs::path& path,
                                                std::chrono::milliseconds deadline) {
  return run_within<std::uint64_t>(deadline, [path] { return total_bytes_of(path); });
}

}  // namespace kivo::volume

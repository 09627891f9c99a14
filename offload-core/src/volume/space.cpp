/*
 * Answers space questions by first finding an existing folder on the path's own filesystem, then
 * asking the system about that folder. The free and total variants share this route through a live
 * view taken afresh for each call, and the deadline variants run the same functions through
 * run_within. A missing drive or a failed probe comes out as no value, not as zero.
 */
#include "volume/space.h"

#include <system_error>

#include "base/deadline.h"
#include "base/path_below.h"
#include "platform/disk_space.h"
#include "volume/volume_info.h"

namespace kivo::volume {

namespace fs = std::filesystem;

namespace {

std::optional<platform::DiskSpace> space_of(const fs::path& path) {
  auto probe = space_probe_path_in(live_view(), path);
  if (!probe) return std::nullopt;
  return platform::disk_space(*probe);
}

}  // namespace

std::optional<fs::path> space_probe_path_in(const SystemView& view, const fs::path& path) {
  auto resolved = platform::resolve_path(path);
  if (resolved && drive_missing_in(view, *resolved)) return std::nullopt;
  // An unresolved path has no mount here, so the climb below is then bounded only by the top of
  // the path.
  const platform::MountEntry* mount =
      resolved ? platform::mount_holding(view.mounts, *resolved) : nullptr;
  fs::path cur = path;
  for (;;) {
    std::error_code ec;
    if (fs::exists(fs::status(cur, ec))) return cur;
    // The mount point itself cannot be reached: its parent lies on another filesystem.
    if (mount != nullptr) {
      auto at = platform::resolve_path(cur);
      if (at && at_or_below(*at, mount->mount_point)) return std::nullopt;
    }
    fs::path parent = cur.parent_path();
    // The parent of "/" is "/" itself and that of a bare relative name is empty; both end the
    // climb.
    if (parent.empty() || parent == cur) return std::nullopt;
    cur = std::move(parent);
  }
}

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
  // The path is captured by copy because the worker may still be running after the caller has
  // given up and returned.
  return run_within<std::uint64_t>(deadline, [path] { return free_bytes_of(path); });
}

std::optional<std::uint64_t> total_space_within(const fs::path& path,
                                                std::chrono::milliseconds deadline) {
  return run_within<std::uint64_t>(deadline, [path] { return total_bytes_of(path); });
}

}  // namespace kivo::volume

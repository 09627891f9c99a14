#include "volume/landing.h"

namespace kivo::volume {

namespace fs = std::filesystem;

namespace {

std::optional<Landing> land(const SystemView& view, const fs::path& path, int depth) {
  const platform::MountEntry* m = platform::mount_holding(view.mounts, path);
  if (m == nullptr) return std::nullopt;
  // The mount shows its filesystem from the folder its root field names.
  const fs::path below =
      fs::path(m->root).relative_path() / path.lexically_relative(m->mount_point);
  if (depth < kFollowDepth) {
    if (auto upper = overlay_upper(view, *m)) {
      return land(view, (*upper / below).lexically_normal(), depth + 1);
    }
  }
  fs::path inside = (fs::path("/") / below).lexically_normal();
  if (!inside.has_filename() && inside != inside.root_path()) inside = inside.parent_path();
  return Landing{{m->major, m->minor}, std::move(inside)};
}

}  // namespace

std::optional<Landing> where_writes_land_in(const SystemView& view, const fs::path& path) {
  return land(view, path, 0);
}

std::optional<Landing> where_writes_land(const SystemView& view, const fs::path& path) {
  auto resolved = platform::resolve_path(path);
  if (!resolved) return std::nullopt;
  return where_writes_land_in(view, *resolved);
}

bool overlapping(const Landing& a, const Landing& b) {
  return a.fs == b.fs &&
         (platform::at_or_below(a.inside, b.inside) || platform::at_or_below(b.inside, a.inside));
}

}  // namespace kivo::volume

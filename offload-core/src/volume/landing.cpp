#include "volume/landing.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/text.h"
#include "base/unicode.h"
#include "platform/dir_list.h"
#include "platform/fs_kind.h"

namespace kivo::volume {

namespace fs = std::filesystem;

namespace {

std::vector<std::string_view> names_of(const fs::path& p) {
  return platform::path_names(p.native());
}

// From which component of the landing's inside path the filesystem compares names without case.
// `below` is the path's part below the mount point; the folders on it that exist are asked.
std::optional<std::size_t> folds_from(const platform::MountEntry& m, const fs::path& below) {
  if (platform::folds_case(m.fs_type)) return 0;
  if (!platform::may_casefold(m.fs_type)) return std::nullopt;
  std::size_t depth = platform::path_names(m.root).size();
  fs::path dir = m.mount_point;
  if (platform::folder_casefolds(dir)) return depth;
  for (std::string_view name : names_of(below)) {
    dir /= std::string(name);
    ++depth;
    if (!platform::is_folder(dir)) break;
    if (platform::folder_casefolds(dir)) return depth;
  }
  return std::nullopt;
}

std::optional<Landing> land(const SystemView& view, const fs::path& path, int depth);

// The landings of the image files a mount's filesystem lies in: the files its loop devices read
// their blocks from, or, for a file since deleted, the filesystem that held it.
std::vector<Landing> images_of(const SystemView& view, const platform::MountEntry& m, int depth) {
  std::vector<Landing> out;
  auto dev = platform::device_of(m);
  if (!dev || depth >= kFollowDepth) return out;
  for (const auto& disk : platform::whole_disks(*dev, view.sysfs)) {
    if (!disk.starts_with("loop")) continue;
    if (auto file = platform::loop_backing_file(disk, view.sysfs)) {
      auto resolved = platform::resolve_path(*file);
      if (!resolved) continue;
      if (auto l = land(view, *resolved, depth + 1)) out.push_back(std::move(*l));
    } else if (view.loop_backing_device) {
      if (auto held_on = view.loop_backing_device(disk))
        out.push_back(Landing{*held_on, {}, {}, {}});
    }
  }
  return out;
}

std::optional<Landing> land(const SystemView& view, const fs::path& path, int depth) {
  const platform::MountEntry* m = platform::mount_holding(view.mounts, path);
  if (m == nullptr) return std::nullopt;
  const fs::path rel = path.lexically_relative(m->mount_point);
  // The mount shows its filesystem from the folder its root field names.
  const fs::path below = fs::path(m->root).relative_path() / rel;
  if (depth < kFollowDepth) {
    if (auto upper = overlay_upper(view, *m)) {
      return land(view, (*upper / below).lexically_normal(), depth + 1);
    }
  }
  fs::path inside = (fs::path("/") / below).lexically_normal();
  if (!inside.has_filename() && inside != inside.root_path()) inside = inside.parent_path();
  Landing l{{m->major, m->minor}, std::move(inside), folds_from(*m, rel), {}};
  l.images = images_of(view, *m, depth);
  return l;
}

bool same_name(std::string_view a, std::string_view b, bool fold) {
  if (a == b) return true;
  if (!fold) return false;
  if (!valid_utf8(a) || !valid_utf8(b)) return iequals_ascii(a, b);
  return fold_name(a) == fold_name(b);
}

// One filesystem, and one path is the other or lies below it.
bool nested(const Landing& a, const Landing& b) {
  if (a.fs != b.fs) return false;
  // Somewhere on the filesystem: inside the other only when that is the whole of it.
  if (a.inside.empty() || b.inside.empty()) {
    const fs::path& known = a.inside.empty() ? b.inside : a.inside;
    return !known.empty() && names_of(known).empty();
  }
  const auto na = names_of(a.inside);
  const auto nb = names_of(b.inside);
  std::optional<std::size_t> fold = a.folds_from;
  if (b.folds_from && (!fold || *b.folds_from < *fold)) fold = b.folds_from;
  const std::size_t n = std::min(na.size(), nb.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!same_name(na[i], nb[i], fold && i >= *fold)) return false;
  }
  return true;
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
  if (nested(a, b)) return true;
  // Paths of one filesystem lie in the same image files: the paths alone decide.
  if (a.fs == b.fs) return false;
  for (const auto& image : b.images) {
    if (overlapping(a, image)) return true;
  }
  // One image file behind two loop devices.
  for (const auto& mine : a.images) {
    for (const auto& image : b.images) {
      if (nested(mine, image)) return true;
    }
  }
  return false;
}

}  // namespace kivo::volume

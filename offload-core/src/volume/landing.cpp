#include "volume/landing.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "base/unicode.h"
#include "platform/dir_list.h"
#include "platform/fd.h"
#include "platform/fs_kind.h"
#include "platform/handle_place.h"
#include "platform/mounts.h"

namespace kivo::volume {

namespace fs = std::filesystem;

namespace {

std::vector<std::string_view> names_of(const fs::path& p) {
  return platform::path_names(p.native());
}

std::optional<Landing> land(const SystemView& view, const fs::path& path, int depth);

// How a FUSE filesystem compares names: as the filesystem it serves. A device's as its
// superblock says (ntfs-3g keeps case apart, exfat-fuse and FAT fold it; one that cannot be read
// folds, as a card would), a folder's as that folder's filesystem (a view of ext4 keeps case);
// any other (a share, an archive) as bytes. Answers whether it folds, and whether it also
// normalises (a view of a casefolded folder).
std::optional<bool> fuse_folds(const SystemView& view, const platform::MountEntry& m, int depth) {
  if (m.fs_type == "fuse.ntfs-3g" || m.fs_type == "fuse.lowntfs-3g") return std::nullopt;
  if (m.fs_type == "fuse.exfat" || m.fs_type == "fuse.fusefat") return false;
  std::error_code ec;
  const fs::path source = m.source;
  const auto kind = source.is_absolute() ? fs::status(source, ec).type() : fs::file_type::none;
  if (m.fs_type == "fuseblk" || kind == fs::file_type::block) {
    auto dev = platform::device_of(m);
    auto node = dev ? platform::device_node(*dev, m.source, view.sysfs) : std::nullopt;
    auto id = node ? platform::probe_filesystem(*node) : std::nullopt;
    const std::string type = id ? id->type : dev ? platform::fs_type_from_udev(*dev) : "";
    if (type == "ntfs") return std::nullopt;
    return false;
  }
  if (kind != fs::file_type::directory || depth >= kFollowDepth) return std::nullopt;
  auto resolved = platform::resolve_path(source);
  auto served = resolved ? land(view, *resolved, depth + 1) : std::nullopt;
  if (!served || !served->folds_from) return std::nullopt;
  return served->normalises;
}

// From which component of the landing's inside path the filesystem compares names without case,
// and whether it also normalises them (a casefolded folder). `below` is the path's part below
// the mount point; the folders on it that exist are asked.
std::pair<std::optional<std::size_t>, bool> folds_from(const SystemView& view,
                                                       const platform::MountEntry& m,
                                                       const fs::path& below, int depth) {
  if (platform::is_fuse_fs(m.fs_type)) {
    auto normalises = fuse_folds(view, m, depth);
    if (!normalises) return {std::nullopt, false};
    return {0, *normalises};
  }
  if (platform::folds_case(m.fs_type)) return {0, false};
  if (!platform::may_casefold(m.fs_type)) return {std::nullopt, false};
  std::size_t depth_at = platform::path_names(m.root).size();
  fs::path dir = m.mount_point;
  if (platform::folder_casefolds(dir)) return {depth_at, true};
  for (std::string_view name : names_of(below)) {
    dir /= std::string(name);
    ++depth_at;
    if (!platform::is_folder(dir)) break;
    if (platform::folder_casefolds(dir)) return {depth_at, true};
  }
  return {std::nullopt, false};
}

std::optional<Landing> land_in(const SystemView& view, const platform::MountEntry& m,
                               const fs::path& rel, int depth);
std::vector<Landing> images_on(const SystemView& view, platform::DevNumber dev, int depth);
Landing device_landing(const SystemView& view, platform::DevNumber dev, int depth);

platform::DevNumber dev_number(std::uint64_t dev) {
  return {major(static_cast<dev_t>(dev)), minor(static_cast<dev_t>(dev))};
}

// What the handle holds, wherever it lies: on a mount of the view, where its place there lands;
// elsewhere, anywhere on its filesystem.
std::optional<Landing> land_handle(const SystemView& view, int fd, int depth) {
  auto place = platform::place_of(fd);
  if (!place) return std::nullopt;
  if (auto at = on_mount(view, *place)) {
    return land_in(view, *at->mount, at->path.lexically_relative(at->mount->mount_point), depth);
  }
  Landing l;
  l.fs = dev_number(place->identity.device);
  l.anywhere = true;
  l.images = images_on(view, l.fs, depth);
  return l;
}

// Anywhere on the filesystem a mount shows.
Landing anywhere_on(const SystemView& view, const platform::MountEntry& m, int depth) {
  Landing l;
  l.fs = {m.major, m.minor};
  l.anywhere = true;
  if (auto dev = platform::device_of(m)) l.images = images_on(view, *dev, depth + 1);
  return l;
}

// A whole block device: anywhere on the filesystem on it, which every mount of it shows (one
// served through FUSE numbers its filesystem apart from the device), and whatever it lies on in
// turn.
Landing device_landing(const SystemView& view, platform::DevNumber dev, int depth) {
  Landing l;
  l.fs = dev;
  l.anywhere = true;
  l.images = images_on(view, dev, depth);
  for (const auto& m : view.mounts) {
    const platform::DevNumber shown{m.major, m.minor};
    if (shown == dev || platform::device_of(m) != dev) continue;
    Landing other;
    other.fs = shown;
    other.anywhere = true;
    l.images.push_back(std::move(other));
  }
  return l;
}

// Where a loop device's image file lies. Its path in sysfs counts only where it still leads to
// the file the loop's status names (a bind unmounted lazily leaves a path that leads elsewhere);
// without a status (the loop device cannot be opened), it is taken as sysfs gives it.
std::optional<Landing> image_of(const SystemView& view, const std::string& disk, int depth) {
  const auto status = view.loop_backing ? view.loop_backing(disk) : std::nullopt;
  if (auto node = platform::loop_backing_device(disk, status, view.sysfs)) {
    return device_landing(view, *node, depth + 1);
  }
  const auto file = platform::loop_backing_file(disk, view.sysfs);
  if (!status) {
    if (!file) return std::nullopt;
    auto resolved = platform::resolve_path(*file);
    if (!resolved) return std::nullopt;
    return land(view, *resolved, depth + 1);
  }
  if (file) {
    platform::Fd fd(::open(file->c_str(), O_PATH | O_CLOEXEC));
    if (fd.get() >= 0) {
      auto place = platform::place_of(fd.get());
      if (place && dev_number(place->identity.device) == status->device &&
          place->identity.inode == status->inode) {
        return land_handle(view, fd.get(), depth + 1);
      }
    }
  }
  Landing l;
  l.fs = status->device;
  l.anywhere = !platform::loop_backing_file_deleted(disk, view.sysfs);
  l.images = images_on(view, l.fs, depth + 1);
  return l;
}

// The landings of the image files a filesystem lies in: the files its loop devices read their
// blocks from.
std::vector<Landing> images_on(const SystemView& view, platform::DevNumber dev, int depth) {
  std::vector<Landing> out;
  if (depth >= kFollowDepth) return out;
  for (const auto& disk : platform::whole_disks(dev, view.sysfs)) {
    if (!disk.starts_with("loop")) continue;
    auto l = image_of(view, disk, depth);
    if (!l) continue;
    if (auto bytes =
            platform::bytes_on_disk(dev, platform::loop_offset(disk, view.sysfs), view.sysfs)) {
      l->bytes = *bytes;
    }
    out.push_back(std::move(*l));
  }
  return out;
}

std::optional<Landing> land(const SystemView& view, const fs::path& path, int depth) {
  const platform::MountEntry* m = platform::mount_holding(view.mounts, path);
  if (m == nullptr) return std::nullopt;
  return land_in(view, *m, path.lexically_relative(m->mount_point), depth);
}

// What a FUSE view `m` shows at `below` (the path below the root of what it serves): for a
// source folder, where writes to that folder's `below` land; for an image file, where the file
// lies; for a device node, that device. `folders`: every source is a folder. Empty where a
// source cannot be named.
std::vector<Landing> view_sources(const SystemView& view, const platform::MountEntry& m,
                                  const fs::path& below, int depth, bool* folders) {
  *folders = false;
  if (!platform::is_virtual_fuse(m.fs_type) || !view.fuse_sources) return {};
  std::vector<Landing> out;
  bool all_folders = true;
  for (const auto& src : view.fuse_sources(m)) {
    if (auto node = platform::block_device_at(src)) {
      out.push_back(device_landing(view, *node, depth + 1));
      all_folders = false;
      continue;
    }
    auto resolved = platform::resolve_path(src);
    if (!resolved) return {};
    const platform::MountEntry* holder = platform::mount_holding(view.mounts, *resolved);
    if (holder == nullptr || holder == &m) return {};
    const bool folder = platform::is_folder(*resolved);
    auto l = land(view, folder ? (*resolved / below).lexically_normal() : *resolved, depth + 1);
    if (!l) return {};
    out.push_back(std::move(*l));
    all_folders = all_folders && folder;
  }
  *folders = all_folders && !out.empty();
  return out;
}

// `rel`: the path below the mount point of `m`.
std::optional<Landing> land_in(const SystemView& view, const platform::MountEntry& m,
                               const fs::path& rel, int depth) {
  // The mount shows its filesystem from the folder its root field names.
  const fs::path below = fs::path(m.root).relative_path() / rel;
  std::vector<Landing> shown;  // what a FUSE view shows, each source followed
  if (depth < kFollowDepth) {
    if (auto upper = overlay_upper(view, m)) {
      return land(view, (*upper / below).lexically_normal(), depth + 1);
    }
    // A share this machine serves writes into the folder it serves.
    if (platform::is_network_fs(m.fs_type) && loopback_name(host_of_source(m.fs_type, m.source))) {
      if (auto served = served_folder(m)) {
        if (auto resolved = platform::resolve_path(*served)) {
          return land(view, (*resolved / below).lexically_normal(), depth + 1);
        }
      }
    }
    bool folders = false;
    shown = view_sources(view, m, below, depth, &folders);
    // One folder shown: writes land in it, as through a bind mount.
    if (shown.size() == 1 && folders) return std::move(shown.front());
  }
  fs::path inside = (fs::path("/") / below).lexically_normal();
  if (!inside.has_filename() && inside != inside.root_path()) inside = inside.parent_path();
  auto [folds, normalises] = folds_from(view, m, rel, depth);
  Landing l{{m.major, m.minor}, std::move(inside), false, folds, normalises, {}, {}};
  if (auto dev = platform::device_of(m)) {
    // Mounted through a loop over a device node: the filesystem on that device.
    platform::DevNumber shown = *dev;
    for (int i = 0; i < kFollowDepth; ++i) {
      auto name = platform::kernel_name(shown, view.sysfs);
      if (!name || !name->starts_with("loop")) break;
      auto status = view.loop_backing ? view.loop_backing(*name) : std::nullopt;
      auto node = platform::loop_backing_device(*name, status, view.sysfs);
      if (!node) break;
      shown = *node;
    }
    if (shown != *dev) l.fs = shown;
    l.images = images_on(view, shown, depth);
  }
  // A pool writes into any of its branches, a file system served from an image file or a
  // device into that.
  for (auto& s : shown) l.images.push_back(std::move(s));
  // An overlay whose upper folder's path leads elsewhere now writes anywhere on the filesystem
  // it was on; paths on the overlay itself still tell its folders apart.
  if (depth < kFollowDepth) {
    if (const auto* moved = overlay_upper_moved(view, m)) {
      l.images.push_back(anywhere_on(view, *moved, depth + 1));
    }
  }
  return l;
}

// Where a card on `m` at `rel` is read from: each layer of an overlay, in turn.
std::vector<Landing> card_sources(const SystemView& view, const platform::MountEntry& m,
                                  const fs::path& rel, int depth) {
  std::vector<Landing> out;
  if (depth < kFollowDepth && m.fs_type == "overlay") {
    const fs::path below = fs::path(m.root).relative_path() / rel;
    std::vector<fs::path> layers = overlay_lowers(view, m);
    auto upper = overlay_upper(view, m);
    if (upper) layers.insert(layers.begin(), *upper);
    for (const auto& layer : layers) {
      const fs::path at = (layer / below).lexically_normal();
      const platform::MountEntry* holder = platform::mount_holding(view.mounts, at);
      if (holder == nullptr) continue;
      auto more =
          card_sources(view, *holder, at.lexically_relative(holder->mount_point), depth + 1);
      out.insert(out.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
    }
    // With an upper folder this view does not see, a destination on the overlay itself lands on
    // the overlay: the card lies there too.
    if (!out.empty() && !upper && platform::super_option(m, "upperdir")) {
      if (auto l = land_in(view, m, rel, depth)) out.push_back(std::move(*l));
    }
    if (!out.empty()) return out;
  }
  // A pool is read from each of its branches.
  if (depth < kFollowDepth) {
    bool folders = false;
    auto shown = view_sources(view, m, fs::path(m.root).relative_path() / rel, depth, &folders);
    if (folders && shown.size() > 1) return shown;
  }
  if (auto l = land_in(view, m, rel, depth)) out.push_back(std::move(*l));
  return out;
}

// How two landings of one filesystem compare their names: from which component without case,
// and whether normalised too.
struct NameRule {
  std::optional<std::size_t> fold;
  bool normalise = false;
};

NameRule name_rule(const Landing& a, const Landing& b) {
  NameRule r{a.folds_from, a.normalises};
  if (b.folds_from && (!r.fold || *b.folds_from < *r.fold)) r = {b.folds_from, b.normalises};
  if (a.folds_from && b.folds_from) r.normalise = a.normalises || b.normalises;
  return r;
}

bool same_name(std::string_view a, std::string_view b, const NameRule& rule, std::size_t at) {
  if (a == b) return true;
  if (!rule.fold || at < *rule.fold) return false;
  if (!valid_utf8(a) || !valid_utf8(b)) return iequals_ascii(a, b);
  return rule.normalise ? fold_name(a) == fold_name(b) : simple_fold(a) == simple_fold(b);
}

// One filesystem, and one path is the other or lies below it.
bool nested(const Landing& a, const Landing& b) {
  if (a.fs != b.fs) return false;
  if (a.inside.empty() || b.inside.empty()) {
    if ((a.inside.empty() && a.anywhere) || (b.inside.empty() && b.anywhere)) return true;
    // In no folder: inside the other only when that is the whole filesystem.
    const fs::path& known = a.inside.empty() ? b.inside : a.inside;
    return !known.empty() && names_of(known).empty();
  }
  const auto na = names_of(a.inside);
  const auto nb = names_of(b.inside);
  const NameRule rule = name_rule(a, b);
  const std::size_t n = std::min(na.size(), nb.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!same_name(na[i], nb[i], rule, i)) return false;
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

std::optional<Landing> where_held_writes_land(const SystemView& view,
                                              const platform::HeldFolder& folder) {
  return land_handle(view, folder.fd->get(), 0);
}

std::vector<Landing> where_card_lies(const SystemView& view, const platform::HeldFolder& card) {
  auto place = platform::place_of(card.fd->get());
  if (!place) return {};
  if (auto at = on_mount(view, *place)) {
    return card_sources(view, *at->mount, at->path.lexically_relative(at->mount->mount_point), 0);
  }
  if (auto l = land_handle(view, card.fd->get(), 0)) return {std::move(*l)};
  return {};
}

std::vector<Landing> where_card_lies_in(const SystemView& view, const fs::path& path) {
  const platform::MountEntry* m = platform::mount_holding(view.mounts, path);
  if (m == nullptr) return {};
  return card_sources(view, *m, path.lexically_relative(m->mount_point), 0);
}

bool same_place(const Landing& a, const Landing& b) {
  if (a.fs != b.fs || a.inside.empty() || b.inside.empty()) return false;
  const auto na = names_of(a.inside);
  const auto nb = names_of(b.inside);
  if (na.size() != nb.size()) return false;
  const NameRule rule = name_rule(a, b);
  for (std::size_t i = 0; i < na.size(); ++i) {
    if (!same_name(na[i], nb[i], rule, i)) return false;
  }
  return true;
}

bool overlapping(const Landing& a, const Landing& b) {
  if (nested(a, b)) return true;
  // Paths of one filesystem lie in the same image files: the paths alone decide.
  if (a.fs == b.fs) return false;
  for (const auto& image : b.images) {
    if (overlapping(a, image)) return true;
  }
  // One image file behind two loop devices, and the same bytes of it: another partition of the
  // image is another filesystem.
  for (const auto& mine : a.images) {
    for (const auto& image : b.images) {
      const bool shared = mine.bytes.from < image.bytes.to && image.bytes.from < mine.bytes.to;
      if (shared && nested(mine, image)) return true;
    }
  }
  return false;
}

}  // namespace kivo::volume

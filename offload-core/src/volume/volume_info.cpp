/*
 * Answers questions about the volume that holds a path: its root, serial, label, drive type,
 * network share, cloud service, and whether its drive is absent. The functions ending in _in work
 * on a given view of the system and a resolved path; their counterparts resolve the path first and
 * pass a live view. Apart from the missing-drive check, which compares mounts and fstab itself,
 * the path answers rest on the class that locate assigns. Nothing is kept between calls.
 */
#include "volume/volume_info.h"

#include <array>
#include <string_view>

#include "base/path_below.h"
#include "base/text.h"

namespace kivo::volume {

namespace fs = std::filesystem;

namespace {

// The early return also guards the dereferences of at.dev and at.mount below, which rely on the
// block class.
std::optional<platform::FsIdentity> identity_of(const SystemView& view, const Located& at) {
  if (at.cls != VolumeClass::kBlock) return std::nullopt;
  if (auto node = platform::device_node(*at.dev, at.mount->source, view.sysfs)) {
    if (auto id = platform::probe_filesystem(*node)) return id;
  }
  // Without read access to the device, udev's links still tell its UUID and label.
  return platform::identity_from_links(*at.dev, view.disk_links);
}

// A path that does not resolve yields a value-initialized result, here an empty optional, so f
// must return a type for which that means no answer.
template <class F>
auto with_resolved(const fs::path& path, F&& f) -> decltype(f(SystemView{}, fs::path{})) {
  auto resolved = platform::resolve_path(path);
  if (!resolved) return {};
  return f(live_view(), *resolved);
}

// Where removable media get their mount points.
constexpr std::array<std::string_view, 3> kMediaRoots = {"/media", "/run/media", "/mnt"};

}  // namespace

std::optional<fs::path> volume_root(const fs::path& path) {
  return with_resolved(path, [](const SystemView& v, const fs::path& p) -> std::optional<fs::path> {
    Located at = locate(v, p);
    if (at.mount == nullptr) return std::nullopt;
    return at.root;
  });
}

std::optional<std::uint32_t> volume_serial_in(const SystemView& view, const fs::path& path) {
  auto id = identity_of(view, locate(view, path));
  if (!id) return std::nullopt;
  return platform::serial_from_uuid(id->type, id->uuid);
}

// The label is trimmed after its conversion to UTF-8, and one of blanks only counts as no label.
std::optional<std::string> volume_label_in(const SystemView& view, const fs::path& path) {
  auto id = identity_of(view, locate(view, path));
  if (!id) return std::nullopt;
  std::string label(trim(lossy_utf8(id->label)));
  if (label.empty()) return std::nullopt;
  return label;
}

std::optional<std::uint32_t> volume_serial(const fs::path& path) {
  return with_resolved(path, volume_serial_in);
}

std::optional<std::string> volume_label(const fs::path& path) {
  return with_resolved(path, volume_label_in);
}

int drive_type_in(const SystemView& view, const fs::path& path) {
  Located at = locate(view, path);
  switch (at.cls) {
    case VolumeClass::kNone:
      return kDriveNoRootDir;
    case VolumeClass::kNetwork:
      return kDriveRemote;
    case VolumeClass::kRam:
      return kDriveRamdisk;
    case VolumeClass::kVirtual:
      return kDriveFixed;
    case VolumeClass::kOther:
      return kDriveUnknown;
    case VolumeClass::kBlock:
      break;
  }
  auto disks = platform::whole_disks(*at.dev, view.sysfs);
  bool optical_fs = at.mount->fs_type == "iso9660" || at.mount->fs_type == "udf";
  // Optical comes before removable, so iso9660 on sr0 is a CD-ROM whatever its removable flag
  // says, while udf on sdb goes on to the next loop.
  for (const auto& d : disks) {
    if (optical_fs && d.starts_with("sr")) return kDriveCdrom;
  }
  // One removable disk is enough to make a volume over several disks removable; with no disks
  // found the answer is fixed.
  for (const auto& d : disks) {
    if (platform::is_removable_disk(d, view.sysfs)) return kDriveRemovable;
  }
  return kDriveFixed;
}

int drive_type_of(const fs::path& path) {
  auto resolved = platform::resolve_path(path);
  if (!resolved) return kDriveNoRootDir;
  return drive_type_in(live_view(), *resolved);
}

std::optional<std::string> network_share_of_letter(const fs::path& path) {
  return with_resolved(path,
                       [](const SystemView& v, const fs::path& p) -> std::optional<std::string> {
                         Located at = locate(v, p);
                         if (at.cls != VolumeClass::kNetwork || at.share.empty())
                           return std::nullopt;
                         return lossy_utf8(at.share);
                       });
}

// Only a virtual volume gives false: network shares and paths that do not resolve count as true.
bool is_harddisk_volume(const fs::path& path) {
  auto resolved = platform::resolve_path(path);
  if (!resolved) return true;
  return locate(live_view(), *resolved).cls != VolumeClass::kVirtual;
}

std::optional<std::string> system_drive_letter() {
  auto table = platform::read_mount_table();
  if (!table || platform::mount_holding(*table, "/") == nullptr) return std::nullopt;
  return "/";
}

std::optional<std::string> cloud_folder_name_in(const SystemView& view, const fs::path& resolved,
                                                const fs::path& given) {
  Located at = locate(view, resolved);
  if (at.cls == VolumeClass::kVirtual) {
    if (auto label = volume_label_in(view, resolved)) return label;
    return "The " + path_text(at.root) + " drive";
  }
  // The path as given is scanned, not the resolved one, so a folder name that resolving would
  // replace still counts. The first matching component from the left wins: "/home/ana/OneDrive -
  // Work/x" gives "OneDrive".
  std::string text = path_text(given);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find('/', i);
    if (j == std::string::npos) j = text.size();
    std::string c = ascii_lower(std::string_view(text).substr(i, j - i));
    i = j + 1;
    if (c.starts_with("googledrive") || c == "google drive") return "Google Drive";
    if (c.starts_with("onedrive")) return "OneDrive";
    if (c.starts_with("dropbox")) return "Dropbox";
    if (c == "icloud drive" || c == "com~apple~clouddocs") return "iCloud Drive";
  }
  return std::nullopt;
}

std::optional<std::string> cloud_folder_name(const fs::path& path) {
  auto resolved = platform::resolve_path(path);
  // An unresolved path gets an empty view, and its given text is still scanned for service names.
  SystemView v = resolved ? live_view() : SystemView{};
  return cloud_folder_name_in(v, resolved.value_or(fs::path()), path);
}

bool is_network_path(const fs::path& path) {
  auto resolved = platform::resolve_path(path);
  return resolved && locate(live_view(), *resolved).cls == VolumeClass::kNetwork;
}

// An unknown mount table reports nothing missing.
bool drive_missing_in(const SystemView& view, const fs::path& path) {
  if (!view.mounts_known) return false;
  const platform::MountEntry* m = platform::mount_holding(view.mounts, path);
  for (std::string_view r : kMediaRoots) {
    fs::path root(r);
    if (!at_or_below(root, path) || at_or_below(path, root)) continue;
    // Below a media root, the holding mount must itself lie at or below that root. With
    // "/media/ana/CARD" held by "/", the card is missing.
    if (m == nullptr || !at_or_below(root, m->mount_point)) return true;
  }
  // The deepest fstab mount point above the path must be mounted now.
  const platform::FstabEntry* best = nullptr;
  for (const auto& e : view.fstab) {
    if (e.mount_point == "/" || !at_or_below(e.mount_point, path)) continue;
    // Every candidate is an ancestor of the path, so they form one chain and this test picks the
    // deeper: of "/data" and "/data/projects", the latter.
    if (best == nullptr || at_or_below(best->mount_point, e.mount_point)) best = &e;
  }
  if (best == nullptr) return false;
  for (const auto& mount : view.mounts) {
    // Being at or below each other both ways means the two are the same folder; a mount of a
    // parent alone does not count.
    if (at_or_below(mount.mount_point, best->mount_point) &&
        at_or_below(best->mount_point, mount.mount_point)) {
      return false;
    }
  }
  return true;
}

bool drive_missing(const fs::path& path) {
  auto resolved = platform::resolve_path(path);
  return resolved && drive_missing_in(live_view(), *resolved);
}

}  // namespace kivo::volume

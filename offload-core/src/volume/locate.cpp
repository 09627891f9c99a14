/*
 * Tells what a path stands on: which mount holds it, what kind of volume that is, and which host
 * or layer folders lie behind it. live_view() takes one snapshot of the system, and the lookups
 * that follow search its mount table instead of reading a new one. locate() finds the holding
 * mount and locate_in() classes it, taking a share's host from the mount's source text. The
 * overlay functions turn mount options into folders; the view's two upper_* callbacks, set only
 * for the running system, also let them check those folders on disk.
 */
#include "volume/locate.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>

#include "base/path_below.h"
#include "base/text.h"
#include "platform/fs_kind.h"
#include "platform/user_dirs.h"

namespace kivo::volume {

namespace fs = std::filesystem;

namespace {

// The desktop's own share mounts (gvfs) put each share in a folder of one FUSE mount, named
// like "smb-share:server=nas,share=footage" or "sftp:host=nas,user=u". The host is the value
// of "server=" or "host=".
std::string gvfs_share_host(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kShares = {
      "smb-share:", "smb-server:", "sftp:", "ftp:",        "ftps:",
      "dav:",       "davs:",       "nfs:",  "afp-volume:", "afp-server:"};
  bool share = false;
  // The colon is part of each prefix, so a folder merely called "sftp-old" is no share. An empty
  // result leaves the volume virtual in locate_in().
  for (auto s : kShares) share = share || name.starts_with(s);
  if (!share) return {};
  // For "smb-share:server=nas,share=footage" the rest is "server=nas,share=footage"; its first
  // pair, "server=nas", already gives "nas".
  std::string_view rest = name.substr(name.find(':') + 1);
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view kv = rest.substr(0, comma);
    for (std::string_view key : {"server=", "host="}) {
      if (kv.starts_with(key)) return std::string(kv.substr(key.size()));
    }
    // After the last pair there is no comma: npos + 1 would wrap to 0 and read the same pair for
    // ever.
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return {};
}

}  // namespace

#ifdef KIVO_TEST_HOOKS
namespace {

struct Recorded {
  // Guards both fields below; live_view() copies them under it and reads the recorded files only
  // after letting it go.
  std::mutex mu;
  std::optional<RecordedSystemFiles> files;
  bool mounts_are_drives = false;
};
Recorded& recorded() {
  static auto* r = new Recorded;  // read by detached probes until the process ends
  return *r;
}

// An empty file gives an empty text, not none, so live_view() still counts an empty recorded mount
// table as known.
std::optional<std::string> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// None leads live_view() back to the running system. Views made earlier keep what they hold.
void use_recorded_system(std::optional<RecordedSystemFiles> files) {
  std::lock_guard lk(recorded().mu);
  recorded().files = std::move(files);
}

// Works with or without recorded files, since live_view() copies it before it looks for them.
void count_mounts_as_drives(bool on) {
  std::lock_guard lk(recorded().mu);
  recorded().mounts_are_drives = on;
}
#endif

namespace {

// The overlay tells its upper folder's filesystem by statfs; the folder its path leads to now
// must tell the same.
bool live_upper_leads_there(const platform::MountEntry& overlay, const fs::path& upper) {
  auto shown = platform::fs_numbers(overlay.mount_point);
  // Without the overlay's numbers there is nothing to compare, so the path is believed.
  if (!shown) return true;
  std::error_code ec;
  // A path that is no folder now gives no numbers, and so counts as not leading there.
  auto there = fs::is_directory(upper, ec) ? platform::fs_numbers(upper) : std::nullopt;
  return there && shown->same_size(*there);
}

// Searches the other way round, for an upper folder whose path no longer leads to it: which
// mounted filesystem has the size the overlay reports. The result points into `mounts` and lasts
// only as long as that table.
const platform::MountEntry* live_upper_file_system(const platform::MountTable& mounts,
                                                   const platform::MountEntry& overlay) {
  auto shown = platform::fs_numbers(overlay.mount_point);
  if (!shown) return nullptr;
  // Only a filesystem that no other mounted one could be taken for: two of one size (two disks
  // of one model, say) leave it unknown.
  const platform::MountEntry* found = nullptr;
  for (const auto& e : mounts) {
    // Local filesystems only: a share or a FUSE server may not answer.
    const bool local =
        e.major != 0 || e.fs_type == "tmpfs" || e.fs_type == "ramfs" || e.fs_type == "btrfs";
    // The "fuse" prefix is tested besides `local` because fuseblk mounts carry a real device
    // number and would pass as local.
    if (!local || &e == &overlay || platform::is_network_fs(e.fs_type) ||
        e.fs_type.starts_with("fuse") || platform::is_kernel_pseudo_fs(e.fs_type)) {
      continue;
    }
    auto numbers = platform::fs_numbers(e.mount_point);
    if (!numbers || !numbers->same_size(*shown)) continue;
    // A second mount of the same filesystem (a bind) is no other one.
    if (found != nullptr && (found->major != e.major || found->minor != e.minor)) return nullptr;
    // The first mount in table order stands for its filesystem; the loop still runs to the end, as
    // a later one of equal size makes the answer unknown.
    if (found == nullptr) found = &e;
  }
  return found;
}

}  // namespace

SystemView live_view() {
  SystemView v;
  v.upper_leads_there = live_upper_leads_there;
  v.upper_file_system = live_upper_file_system;
#ifdef KIVO_TEST_HOOKS
  std::optional<RecordedSystemFiles> files;
  {
    // Held only for the copy, so both settings come from one moment and no file is read under the
    // lock.
    std::lock_guard lk(recorded().mu);
    files = recorded().files;
    v.mounts_are_drives = recorded().mounts_are_drives;
  }
  if (files) {
    if (auto text = slurp(files->mountinfo)) {
      v.mounts = platform::parse_mountinfo(*text);
      v.mounts_known = true;
    }
    if (files->fstab) {
      if (auto text = slurp(*files->fstab)) v.fstab = platform::parse_fstab(*text);
    }
    v.sysfs = files->sysfs;
    v.disk_links = files->disk_links;
    // The IDs the running kernel gives its mounts mean nothing in a recorded table, so on_mount()
    // finds the mount by path instead.
    v.mount_ids = false;
    // The recorded loop devices are not this machine's: their status was not recorded.
    v.loop_backing = [](std::string_view) -> std::optional<platform::LoopBacking> {
      return std::nullopt;
    };
    v.fuse_sources = platform::fuse_sources_in_table;
    // Without these callbacks overlay_layer() and overlay_upper() take a recorded path as it
    // stands, and do not look for the folder on this machine's disk.
    v.upper_leads_there = nullptr;
    v.upper_file_system = nullptr;
    return v;
  }
#endif
  // When the table can't be read, mounts_known is not set, which keeps "unknown" apart from
  // "nothing mounted".
  if (auto t = platform::read_mount_table()) {
    v.mounts = std::move(*t);
    v.mounts_known = true;
  }
  v.fstab = platform::read_fstab();
  return v;
}

// Gives "nas" for "//nas/footage", "ana@nas:/clips" and "nas:/clips", and an empty text when the
// source names no host.
std::string host_of_source(std::string_view fs_type, std::string_view source) {
  std::string_view s = source;
  if (fs_type == "cifs" || fs_type == "smb3" || fs_type == "smbfs" || s.starts_with("//") ||
      s.starts_with("\\\\")) {
    while (!s.empty() && (s.front() == '/' || s.front() == '\\')) s.remove_prefix(1);
    return std::string(s.substr(0, s.find_first_of("/\\")));
  }
  // Only an '@' before the first colon ends a user name; in "nas:/a@b" it belongs to the path.
  if (std::size_t at = s.find('@'); at != std::string_view::npos && at < s.find(':')) {
    s = s.substr(at + 1);
  }
  // An IPv6 address has colons of its own, so it is read up to its bracket: "[fe80::1]:/clips"
  // gives "fe80::1".
  if (s.starts_with('[')) {
    std::size_t close = s.find(']');
    if (close == std::string_view::npos) return {};
    return std::string(s.substr(1, close - 1));
  }
  std::size_t colon = s.find(':');
  if (colon == std::string_view::npos) return {};
  s = s.substr(0, colon);
  // Where several hosts are listed, as in "nas1,nas2:/clips", the first one stands for the share.
  return std::string(s.substr(0, s.find(',')));
}

// Judges the text alone and looks no name up. Case, brackets and closing dots are removed first,
// so "LOCALHOST." and "[::1]" both match.
bool loopback_name(std::string_view host) {
  std::string h = ascii_lower(trim(host));
  if (h.starts_with('[') && h.ends_with(']')) h = h.substr(1, h.size() - 2);
  while (!h.empty() && h.back() == '.') h.pop_back();
  return h == "localhost" || h.ends_with(".localhost") || h == "localhost.localdomain" ||
         h == "ip6-localhost" || h == "ip6-loopback" || h == "::1" || h.starts_with("127.");
}

// The part of the source after the host. None means the source has no such part; an empty text
// ("nas:") is a valid answer, which served_folder() reads as the home folder.
std::optional<std::string> remote_path_of_source(std::string_view fs_type,
                                                 std::string_view source) {
  std::string_view s = source;
  if (fs_type == "cifs" || fs_type == "smb3" || fs_type == "smbfs" || s.starts_with("//") ||
      s.starts_with("\\\\")) {
    std::string t(s);
    std::replace(t.begin(), t.end(), '\\', '/');
    const std::size_t start = t.find_first_not_of('/');
    const std::size_t slash = start == std::string::npos ? std::string::npos : t.find('/', start);
    if (slash == std::string::npos) return std::nullopt;
    std::string rest = t.substr(slash);
    const std::size_t end = rest.find('/', 1);
    // SMB compares share names without case, so only the share is lowered: "//nas/Footage/Day1"
    // gives "/footage/Day1". Folders below it keep their letters, as the server may tell them
    // apart.
    return ascii_lower(rest.substr(0, end)) + (end == std::string::npos ? "" : rest.substr(end));
  }
  if (std::size_t at = s.find('@'); at != std::string_view::npos && at < s.find(':')) {
    s = s.substr(at + 1);
  }
  if (s.starts_with('[')) {
    const std::size_t close = s.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    s = s.substr(close + 1);
  } else {
    const std::size_t colon = s.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    s = s.substr(colon);
  }
  if (!s.starts_with(':')) return std::nullopt;
  return std::string(s.substr(1));
}

// The folder as the server names it. The host is not looked at here, so the caller must know that
// the server is this machine before using the path on it. SMB sources give none, because a share
// name is not a path on the server.
std::optional<fs::path> served_folder(const platform::MountEntry& m) {
  const std::string_view t = m.fs_type;
  const bool ssh = t == "fuse.sshfs" || t == "sshfs";
  if (!ssh && t != "nfs" && t != "nfs4") return std::nullopt;
  const auto remote = remote_path_of_source(t, m.source);
  if (!remote) return std::nullopt;
  if (remote->starts_with('/')) return fs::path(*remote).lexically_normal();
  // Only sshfs gives a relative path a meaning: it starts in the home folder of the user who logs
  // in, so "ana@nas:clips" becomes "clips" below ana's home.
  if (!ssh) return std::nullopt;
  std::string_view s = m.source;
  std::string user;
  if (std::size_t at = s.find('@'); at != std::string_view::npos && at < s.find(':')) {
    user = std::string(s.substr(0, at));
  }
  auto home = platform::home_of_user(user);
  if (!home) return std::nullopt;
  return (*home / *remote).lexically_normal();
}

namespace {

// A layer folder of the overlay `m`, resolved; none where it is not absolute or this view
// shows it on the overlay itself.
std::optional<fs::path> overlay_layer(const SystemView& view, const platform::MountEntry& m,
                                      const fs::path& dir) {
  // A relative layer was named from the working folder of the process that mounted it, which the
  // mount table does not keep.
  if (!dir.is_absolute()) return std::nullopt;
  auto resolved = platform::resolve_path(dir);
  if (!resolved) return std::nullopt;
  // On the running system, a layer whose path leads nowhere now (moved, or its mount lazily
  // unmounted) is not there.
  std::error_code ec;
  // The callback's presence also serves as the sign that the view is of the running system.
  if (view.upper_leads_there && !fs::is_directory(*resolved, ec)) return std::nullopt;
  const platform::MountEntry* holder = platform::mount_holding(view.mounts, *resolved);
  // An overlay may be mounted over its own layer, whose path then shows the overlay; following it
  // would lead back to `m`. Device numbers are compared too, as another mount of the same overlay
  // is a different entry.
  if (holder == nullptr || holder == &m || (holder->major == m.major && holder->minor == m.minor)) {
    return std::nullopt;
  }
  return resolved;
}

}  // namespace

std::optional<fs::path> overlay_upper(const SystemView& view, const platform::MountEntry& m) {
  if (m.fs_type != "overlay") return std::nullopt;
  auto upper = platform::super_option(m, "upperdir");
  if (!upper) return std::nullopt;
  auto layer = overlay_layer(view, m, *upper);
  // The folder may exist and still be another one, for instance after a different disk was mounted
  // at that path.
  if (layer && view.upper_leads_there && !view.upper_leads_there(m, *layer)) return std::nullopt;
  return layer;
}

// Complements overlay_upper(): answers only when the overlay has an upper folder that function
// can't place. It then names just the filesystem, not the folder in it. Recorded views have no
// callback and give null.
const platform::MountEntry* overlay_upper_moved(const SystemView& view,
                                                const platform::MountEntry& m) {
  if (m.fs_type != "overlay" || !platform::super_option(m, "upperdir")) return nullptr;
  if (overlay_upper(view, m) || !view.upper_file_system) return nullptr;
  return view.upper_file_system(view.mounts, m);
}

// Keeps the order of the lowerdir option. Layers that can't be placed are dropped, so the result
// may be shorter than the option's list.
std::vector<fs::path> overlay_lowers(const SystemView& view, const platform::MountEntry& m) {
  std::vector<fs::path> out;
  if (m.fs_type != "overlay") return out;
  for (const auto& dir : platform::super_option_parts(m, "lowerdir", ':')) {
    if (auto layer = overlay_layer(view, m, dir)) out.push_back(std::move(*layer));
  }
  return out;
}

std::optional<std::string> kernel_file_system(const SystemView& view, const fs::path& path) {
  const std::optional<fs::path> resolved = platform::resolve_path(path);
  if (!resolved) return std::nullopt;
  const platform::MountEntry* m = platform::mount_holding(view.mounts, *resolved);
  // The mount table answers first; the path itself is asked only when the table shows no kernel
  // filesystem there, or no mount at all.
  if (m != nullptr && platform::is_kernel_pseudo_fs(m->fs_type)) return m->fs_type;
  return platform::kernel_pseudo_fs_at(*resolved);
}

// Uses `path` as given, whereas kernel_file_system() resolves it first. An empty Located means
// that no mount of the view holds it.
Located locate(const SystemView& view, const fs::path& path) {
  const platform::MountEntry* m = platform::mount_holding(view.mounts, path);
  if (m == nullptr) return {};
  return locate_in(*m, path);
}

std::optional<OnMount> on_mount(const SystemView& view, const platform::HandlePlace& place) {
  if (!place.path) return std::nullopt;
  // The ID tells apart mounts stacked on one folder, which a path can't. Zero means that the
  // handle gave no ID, and the path decides.
  const platform::MountEntry* m = view.mount_ids && place.identity.mount_id != 0
                                      ? platform::mount_by_id(view.mounts, place.identity.mount_id)
                                      : platform::mount_holding(view.mounts, *place.path);
  // A mount found by its ID must still hold the path, or the two do not belong together and any
  // place worked out from them would be wrong.
  if (m == nullptr || !at_or_below(m->mount_point, *place.path)) return std::nullopt;
  return OnMount{m, *place.path};
}

// The tests run from the special to the general, and the first match decides. The result keeps a
// pointer to `mount`, which must outlive it.
Located locate_in(const platform::MountEntry& mount, const fs::path& path) {
  Located at;
  const platform::MountEntry* m = &mount;
  at.mount = m;
  at.root = m->mount_point;
  const std::string& t = m->fs_type;
  if (platform::is_network_fs(t)) {
    at.cls = VolumeClass::kNetwork;
    at.share = m->source;
    at.host = host_of_source(t, m->source);
    return at;
  }
  if (t == "fuse.gvfsd-fuse") {
    at.cls = VolumeClass::kVirtual;
    fs::path rel = path.lexically_relative(m->mount_point);
    // The mount's own folder gives "." here: it holds the shares but is none, so it stays virtual.
    if (!rel.empty() && rel.begin()->native() != ".") {
      std::string first = rel.begin()->string();
      if (std::string host = gvfs_share_host(first); !host.empty()) {
        at.cls = VolumeClass::kNetwork;
        // Each share counts as a volume of its own, so the root moves down from the common FUSE
        // mount to the share's folder.
        at.root = m->mount_point / first;
        at.share = first;
        at.host = host;
      }
    }
    return at;
  }
  if (platform::is_virtual_fuse(t)) {
    at.cls = VolumeClass::kVirtual;
    return at;
  }
  if (t == "tmpfs" || t == "ramfs") {
    at.cls = VolumeClass::kRam;
    return at;
  }
  at.dev = platform::device_of(*m);
  // A filesystem for which no block device is found, and which matched no case above, ends as
  // kOther.
  at.cls = at.dev ? VolumeClass::kBlock : VolumeClass::kOther;
  return at;
}

}  // namespace kivo::volume

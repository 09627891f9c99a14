#include "volume/storage_key.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <set>

#include "base/deadline.h"
#include "base/text.h"
#include "platform/handle_place.h"
#include "platform/host.h"
#include "platform/mounts.h"

namespace kivo::volume {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> split_plus(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= s.size()) {
    std::size_t j = s.find('+', i);
    if (j == std::string_view::npos) j = s.size();
    out.emplace_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string join_plus(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '+';
    out += p;
  }
  return out;
}

}  // namespace

Resolver resolver_within(std::chrono::milliseconds deadline, Resolver base) {
  return [deadline, base = std::move(base)](const std::string& host) {
    return run_within<std::vector<std::string>>(deadline, [base, host] { return base(host); });
  };
}

std::string host_key(const std::string& host) { return host_key(host, resolver_within()); }

namespace {

bool loopback_address(std::string_view a) { return a.starts_with("127.") || a == "::1"; }

}  // namespace

bool is_loopback_host(const std::string& host, const Resolver& resolve) {
  std::string_view h = trim(host);
  while (!h.empty() && h.back() == '.') h.remove_suffix(1);
  const std::string name = ascii_lower(h);
  if (name.empty()) return false;
  if (loopback_name(name)) return true;
  auto addrs = resolve(name);
  return addrs && !addrs->empty() && std::all_of(addrs->begin(), addrs->end(), [](const auto& a) {
           return loopback_address(a);
         });
}

std::string host_key(const std::string& host, const Resolver& resolve) {
  std::string_view h = trim(host);
  while (!h.empty() && h.back() == '.') h.remove_suffix(1);
  std::string name = ascii_lower(h);
  if (!name.empty()) {
    if (auto addrs = resolve(name); addrs && !addrs->empty()) {
      std::vector<std::string> a = *addrs;
      std::sort(a.begin(), a.end());
      a.erase(std::unique(a.begin(), a.end()), a.end());
      return "hostip:" + join_plus(a);
    }
  }
  return "host:" + name;
}

namespace {

std::string key_in(const SystemView& view, const fs::path& path, const Resolver& resolve,
                   int depth);
std::string disks_key(const SystemView& view, std::vector<std::string> disks,
                      const Resolver& resolve, int depth);

// The storage a device number stands for: a block device's disks, else the filesystem mounted
// from it (a RAM disk, a share).
std::optional<std::string> device_key(const SystemView& view, platform::DevNumber dev,
                                      const Resolver& resolve, int depth) {
  if (auto disks = platform::whole_disks(dev, view.sysfs); !disks.empty()) {
    return disks_key(view, std::move(disks), resolve, depth);
  }
  for (const auto& e : view.mounts) {
    if (e.major == dev.major && e.minor == dev.minor) {
      return key_in(view, e.mount_point, resolve, depth);
    }
  }
  return std::nullopt;
}

// A loop device is an image file on some other storage: the key of that storage. The loop's
// status names the device that holds the file, whatever path sysfs shows for it (one from a
// detached mount's root leads elsewhere); the path is taken where the status cannot be read (the
// loop device cannot be opened) or names a device the view cannot place. A loop over a device
// node reads that device.
std::optional<std::string> loop_key(const SystemView& view, const std::string& disk,
                                    const Resolver& resolve, int depth) {
  if (depth >= kFollowDepth || !disk.starts_with("loop")) return std::nullopt;
  const auto status = view.loop_backing ? view.loop_backing(disk) : std::nullopt;
  if (auto node = platform::loop_backing_device(disk, status, view.sysfs)) {
    if (auto disks = platform::whole_disks(*node, view.sysfs); !disks.empty()) {
      return disks_key(view, std::move(disks), resolve, depth + 1);
    }
  }
  if (status) {
    if (auto key = device_key(view, status->device, resolve, depth + 1)) return key;
  }
  auto file = platform::loop_backing_file(disk, view.sysfs);
  if (!file) return std::nullopt;
  auto resolved = platform::resolve_path(*file);
  if (!resolved) return std::nullopt;
  return key_in(view, *resolved, resolve, depth + 1);
}

std::string disks_key(const SystemView& view, std::vector<std::string> disks,
                      const Resolver& resolve, int depth) {
  constexpr std::string_view kDisk = "disk:";
  std::set<std::string> out;
  for (const auto& d : disks) {
    auto key = loop_key(view, d, resolve, depth);
    if (key && !key->starts_with(kDisk)) {
      if (disks.size() == 1) return *key;  // an image on a RAM disk or a share
      key.reset();
    }
    if (!key) {
      out.insert(d);
      continue;
    }
    for (auto& part : split_plus(std::string_view(*key).substr(kDisk.size()))) out.insert(part);
  }
  return "disk:" + join_plus({out.begin(), out.end()});
}

// An overlay writes every byte into its upper folder: it is the storage that folder lies on.
std::optional<std::string> overlay_key(const SystemView& view, const Located& at,
                                       const Resolver& resolve, int depth) {
  if (at.mount == nullptr || depth >= kFollowDepth) return std::nullopt;
  auto upper = overlay_upper(view, *at.mount);
  if (!upper) {
    // Its upper folder's path leads elsewhere now: the filesystem it writes into, where known.
    if (const auto* moved = overlay_upper_moved(view, *at.mount)) {
      return key_in(view, moved->mount_point, resolve, depth + 1);
    }
    return std::nullopt;
  }
  return key_in(view, *upper, resolve, depth + 1);
}

// One key for storage spread over several sources (the branches of a pool): a part in memory
// or unknown makes the whole so; disks join; none where the parts are of other kinds that differ.
std::optional<std::string> joined_key(const std::vector<std::string>& keys) {
  if (keys.empty()) return std::nullopt;
  for (const auto& k : keys) {
    if (!counts_as_drive(k)) return k;
  }
  if (std::all_of(keys.begin(), keys.end(), [&](const auto& k) { return k == keys.front(); })) {
    return keys.front();
  }
  std::set<std::string> disks;
  for (const auto& k : keys) {
    auto d = disks_of_key(k);
    if (d.empty()) return std::nullopt;
    disks.insert(d.begin(), d.end());
  }
  return "disk:" + join_plus({disks.begin(), disks.end()});
}

// A FUSE view is the storage of what it shows: each source folder or file followed as a
// destination would be, a device node as that device. None where a source cannot be named.
std::optional<std::string> view_key(const SystemView& view, const platform::MountEntry& m,
                                    const Resolver& resolve, int depth) {
  if (depth >= kFollowDepth || !view.fuse_sources) return std::nullopt;
  const std::vector<std::string> sources = view.fuse_sources(m);
  if (sources.empty()) return std::nullopt;
  std::vector<std::string> keys;
  for (const auto& src : sources) {
    if (auto node = platform::block_device_at(src)) {
      auto disks = platform::whole_disks(*node, view.sysfs);
      if (disks.empty()) return std::nullopt;
      keys.push_back(disks_key(view, std::move(disks), resolve, depth + 1));
      continue;
    }
    auto resolved = platform::resolve_path(src);
    std::error_code ec;
    if (!resolved || !fs::exists(*resolved, ec)) return std::nullopt;
    // A view of itself (a source below its own mount point) names nothing more.
    const platform::MountEntry* holder = platform::mount_holding(view.mounts, *resolved);
    if (holder == nullptr || holder == &m) return std::nullopt;
    keys.push_back(key_in(view, *resolved, resolve, depth + 1));
  }
  return joined_key(keys);
}

// A share this machine serves itself is the storage of the folder it serves.
std::optional<std::string> served_here_key(const SystemView& view, const Located& at,
                                           const Resolver& resolve, int depth) {
  if (at.mount == nullptr || depth >= kFollowDepth) return std::nullopt;
  if (!is_loopback_host(at.host, resolve)) return std::nullopt;
  auto local = served_folder(*at.mount);
  auto resolved = local ? platform::resolve_path(*local) : std::nullopt;
  if (!resolved) {
    return std::string(view.mounts_are_drives ? "letter:" : kUnknownKey) + path_text(at.root);
  }
  return key_in(view, *resolved, resolve, depth + 1);
}

// The name of a local filesystem with no block device: its mount point. A bind mount shows the
// same filesystem at a second mount point: name it by its first one.
std::string local_name(const SystemView& view, const Located& at) {
  const platform::MountEntry* m = at.mount;
  if (m != nullptr && at.root == m->mount_point && (m->major != 0 || m->minor != 0)) {
    for (const auto& e : view.mounts) {
      if (e.major == m->major && e.minor == m->minor) return path_text(e.mount_point);
    }
  }
  return path_text(at.root);
}

// `at`: where `path` lies.
std::string key_at(const SystemView& view, const Located& at, const fs::path& path,
                   const Resolver& resolve, int depth) {
  if (auto key = overlay_key(view, at, resolve, depth)) return *key;
  switch (at.cls) {
    case VolumeClass::kNone:
      return ascii_lower(path_text(path));
    case VolumeClass::kNetwork:
      if (!at.host.empty()) {
        if (auto key = served_here_key(view, at, resolve, depth)) return *key;
        return host_key(at.host, resolve);
      }
      break;
    case VolumeClass::kBlock:
      if (auto disks = platform::whole_disks(*at.dev, view.sysfs); !disks.empty()) {
        return disks_key(view, std::move(disks), resolve, depth);
      }
      break;
    case VolumeClass::kVirtual:
      if (at.mount != nullptr) {
        if (auto key = view_key(view, *at.mount, resolve, depth)) return *key;
      }
      break;
    default:
      break;
  }
  const std::string name = local_name(view, at);
  if (!view.mounts_are_drives) {
    if (at.cls == VolumeClass::kRam) return std::string(kRamKey) + name;
    // Storage nobody names: a FUSE file system of its own, an overlay whose upper folder this
    // view cannot see.
    const bool overlay = at.mount != nullptr && at.mount->fs_type == "overlay";
    if (at.cls == VolumeClass::kVirtual || overlay) return std::string(kUnknownKey) + name;
  }
  return "letter:" + name;
}

std::string key_in(const SystemView& view, const fs::path& path, const Resolver& resolve,
                   int depth) {
  return key_at(view, locate(view, path), path, resolve, depth);
}

}  // namespace

std::string drive_key_in(const SystemView& view, const fs::path& path, const Resolver& resolve) {
  return key_in(view, path, resolve, 0);
}

std::string drive_key(const fs::path& path) {
  auto resolved = platform::resolve_path(path);
  if (!resolved) return ascii_lower(path_text(path));
  return drive_key_in(live_view(), *resolved, resolver_within());
}

std::string held_drive_key_in(const SystemView& view, const platform::HeldFolder& folder,
                              const Resolver& resolve) {
  // The mount it was held on, its place there now telling one desktop share from another.
  platform::HandlePlace place;
  if (auto now = platform::place_of(folder.fd->get())) place = std::move(*now);
  place.identity.mount_id = folder.identity.mount_id;
  if (auto at = on_mount(view, place)) {
    return key_at(view, locate_in(*at->mount, at->path), at->path, resolve, 0);
  }
  const platform::DevNumber dev{major(static_cast<dev_t>(folder.identity.device)),
                                minor(static_cast<dev_t>(folder.identity.device))};
  if (auto key = device_key(view, dev, resolve, 0)) return *key;
  return "device:" + std::to_string(dev.major) + ":" + std::to_string(dev.minor);
}

std::optional<ShareFolder> held_share_folder_in(const SystemView& view,
                                                const platform::HeldFolder& folder,
                                                const Resolver& resolve) {
  platform::HandlePlace place;
  if (auto now = platform::place_of(folder.fd->get())) place = std::move(*now);
  place.identity.mount_id = folder.identity.mount_id;
  auto at = on_mount(view, place);
  if (!at) return std::nullopt;
  const platform::MountEntry& m = *at->mount;
  if (!platform::is_network_fs(m.fs_type)) return std::nullopt;
  const std::string host = host_of_source(m.fs_type, m.source);
  if (host.empty()) return std::nullopt;
  const std::optional<std::string> remote = remote_path_of_source(m.fs_type, m.source);
  if (!remote) return std::nullopt;
  const fs::path below = at->path.lexically_relative(m.mount_point);
  fs::path folder_there = fs::path(*remote) / fs::path(m.root).relative_path() / below;
  return ShareFolder{host_key(host, resolve), folder_there.lexically_normal()};
}

bool same_share_folder(const ShareFolder& a, const ShareFolder& b) {
  auto text = [](const fs::path& p) {
    std::string t = p.generic_string();
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    return t;
  };
  return same_storage(a.host, b.host) && text(a.folder) == text(b.folder);
}

std::vector<std::string> disks_of_key(const std::string& key) {
  constexpr std::string_view kDisk = "disk:";
  if (!key.starts_with(kDisk)) return {};
  return split_plus(std::string_view(key).substr(kDisk.size()));
}

std::vector<std::string> addresses_of_key(const std::string& key) {
  constexpr std::string_view kHost = "hostip:";
  if (!key.starts_with(kHost)) return {};
  return split_plus(std::string_view(key).substr(kHost.size()));
}

bool counts_as_drive(const std::string& key) {
  return !key.starts_with(kRamKey) && !key.starts_with(kUnknownKey);
}

bool same_storage(const std::string& a, const std::string& b) {
  if (a == b) return true;
  auto da = disks_of_key(a);
  auto db = disks_of_key(b);
  if (da.empty() && db.empty()) {
    da = addresses_of_key(a);
    db = addresses_of_key(b);
  }
  return std::any_of(da.begin(), da.end(), [&](const std::string& d) {
    return std::find(db.begin(), db.end(), d) != db.end();
  });
}

}  // namespace kivo::volume

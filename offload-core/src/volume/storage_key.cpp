#include "volume/storage_key.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <set>

#include "base/deadline.h"
#include "base/text.h"
#include "platform/handle_place.h"
#include "platform/host.h"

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
// loop device cannot be opened) or names a device the view cannot place.
std::optional<std::string> loop_key(const SystemView& view, const std::string& disk,
                                    const Resolver& resolve, int depth) {
  if (depth >= kFollowDepth || !disk.starts_with("loop")) return std::nullopt;
  if (auto status = view.loop_backing ? view.loop_backing(disk) : std::nullopt) {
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
  if (!upper) return std::nullopt;
  return key_in(view, *upper, resolve, depth + 1);
}

// `at`: where `path` lies.
std::string key_at(const SystemView& view, const Located& at, const fs::path& path,
                   const Resolver& resolve, int depth) {
  if (auto key = overlay_key(view, at, resolve, depth)) return *key;
  switch (at.cls) {
    case VolumeClass::kNone:
      return ascii_lower(path_text(path));
    case VolumeClass::kNetwork:
      if (!at.host.empty()) return host_key(at.host, resolve);
      break;
    case VolumeClass::kBlock:
      if (auto disks = platform::whole_disks(*at.dev, view.sysfs); !disks.empty()) {
        return disks_key(view, std::move(disks), resolve, depth);
      }
      break;
    default:
      break;
  }
  // A bind mount shows the same filesystem at a second mount point: name it by its first one.
  const platform::MountEntry* m = at.mount;
  if (m != nullptr && at.root == m->mount_point && (m->major != 0 || m->minor != 0)) {
    for (const auto& e : view.mounts) {
      if (e.major == m->major && e.minor == m->minor) return "letter:" + path_text(e.mount_point);
    }
  }
  return "letter:" + path_text(at.root);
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
  place.identity.mount_id = folder.mount_id;
  if (auto at = on_mount(view, place)) {
    return key_at(view, locate_in(*at->mount, at->path), at->path, resolve, 0);
  }
  const platform::DevNumber dev{major(static_cast<dev_t>(folder.device)),
                                minor(static_cast<dev_t>(folder.device))};
  if (auto key = device_key(view, dev, resolve, 0)) return *key;
  return "device:" + std::to_string(dev.major) + ":" + std::to_string(dev.minor);
}

std::vector<std::string> disks_of_key(const std::string& key) {
  constexpr std::string_view kDisk = "disk:";
  if (!key.starts_with(kDisk)) return {};
  return split_plus(std::string_view(key).substr(kDisk.size()));
}

bool same_storage(const std::string& a, const std::string& b) {
  if (a == b) return true;
  auto da = disks_of_key(a);
  auto db = disks_of_key(b);
  return std::any_of(da.begin(), da.end(), [&](const std::string& d) {
    return std::find(db.begin(), db.end(), d) != db.end();
  });
}

}  // namespace kivo::volume

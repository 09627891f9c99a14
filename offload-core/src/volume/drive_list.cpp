/*
 * Builds the list of drives from a SystemView: first the mounts that count as drives, then
 * removable block devices without a mount, all sorted by root. Local rows are filled in on the
 * calling thread, while a network row asks a detached thread and waits only up to a deadline; a
 * process-wide set remembers the mounts whose probe still runs. The disks under "/" are found
 * first, because both passes need them to hold back the system's own disk. drive_of searches such
 * a list, and list_drives supplies the live view and the real probes.
 */
#include "volume/drive_list.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "base/channel.h"
#include "base/path_below.h"
#include "base/text.h"
#include "platform/block_list.h"
#include "volume/space.h"
#include "volume/volume_info.h"

namespace kivo::volume {

namespace fs = std::filesystem;

namespace {

// Mount points of the system's own plumbing, never a drive a user would pick.
constexpr std::array<std::string_view, 9> kSystemMounts = {
    "/boot", "/efi", "/snap", "/var/snap", "/var/lib/snapd", "/proc", "/sys", "/dev", "/run"};

bool system_plumbing(const fs::path& mount_point) {
  // Has to come before the loop: "/run" is in the list, and drives mounted below "/run/media"
  // would be dropped with it.
  if (at_or_below("/run/media", mount_point)) return false;
  for (std::string_view m : kSystemMounts) {
    if (at_or_below(m, mount_point)) return true;
  }
  return false;
}

// Mount points of network drives whose probe still runs.
struct InFlight {
  std::mutex mu;
  std::set<std::string> letters;
};
InFlight& network_letters_in_flight() {
  static InFlight* set = new InFlight;  // outlives detached probes at exit
  return *set;
}

struct NetAnswer {
  std::uint64_t free = 0, total = 0;
  std::string label;
};

// Fills in a network row without letting a dead server hold up the list. The kind, bus and mounted
// fields are set before any waiting, so the row is usable even when no answer comes.
void network_row(VolumeEntry& row, const DriveProbes& probes) {
  row.kind = VolumeKind::kNas;
  row.bus = "Network";
  row.mounted = true;
  InFlight& f = network_letters_in_flight();
  {
    std::lock_guard lk(f.mu);
    if (f.letters.count(row.letter)) return;  // a probe still hangs: show it at once, empty
  }
  {
    std::lock_guard lk(f.mu);
    f.letters.insert(row.letter);
  }
  auto [tx, rx] = OneShot<NetAnswer>::make();
  try {
    // The probes and the path are copied into the thread, since it may run on long after the row
    // and the caller's DriveProbes are gone.
    std::thread([root = row.root, free = probes.free_bytes, total = probes.total_bytes,
                 label = probes.label, tx = std::move(tx)]() mutable {
      NetAnswer a;
      try {
        a.free = free(root).value_or(0);
        a.total = total(root).value_or(0);
        a.label = label(root).value_or("");
      } catch (...) {
      }
      {
        InFlight& fl = network_letters_in_flight();
        std::lock_guard lk(fl.mu);
        // Erased before the answer is sent, so a caller that has its answer can list again at once
        // and get a new probe. The root has to be the same string as the letter that was inserted,
        // which list_drives_in sees to.
        fl.letters.erase(root);
      }
      tx.send(std::move(a));
    }).detach();
  } catch (...) {
    // No thread was started, so nobody else would take the entry out, and later listings would
    // show this drive empty for good.
    std::lock_guard lk(f.mu);
    f.letters.erase(row.letter);
    return;
  }
  NetAnswer a;
  // On a time-out the row keeps its sizes and label as they were, and the thread goes on by itself
  // until its probe returns.
  if (rx.recv_for(probes.network_deadline, &a) == OneShot<NetAnswer>::Got::kValue) {
    row.free_bytes = a.free;
    row.total_bytes = a.total;
    row.label = a.label;
  }
}

// Kind and ejectable from the bus and the removable-media flag.
void classify(VolumeEntry& row) {
  if (row.bus == "SD" || row.bus == "MMC") {
    row.kind = VolumeKind::kSd;
    row.ejectable = true;
  } else if (row.bus == "USB") {
    // On USB the removable flag decides the kind only: a stick that reports removable media is
    // kUsb, a disk that does not is kDrive, and both can be ejected.
    row.kind = row.removable ? VolumeKind::kUsb : VolumeKind::kDrive;
    row.ejectable = true;
  } else {
    row.kind = VolumeKind::kDrive;
    row.ejectable = row.removable;
  }
}

// A volume can lie on several disks; the first one with a known bus speaks for all of them.
std::string bus_of(const std::vector<std::string>& disks, const fs::path& sysfs) {
  for (const auto& d : disks) {
    if (std::string bus = platform::bus_of_disk(d, sysfs); !bus.empty()) return bus;
  }
  return "";
}

// The removable flag of a drive on these disks: removable media, or a card on an SD or MMC bus.
bool removable_flag(const std::vector<std::string>& disks, std::string_view bus,
                    const fs::path& sysfs) {
  if (bus == "SD" || bus == "MMC") return true;
  for (const auto& d : disks) {
    if (platform::removable_media(d, sysfs)) return true;
  }
  return false;
}

}  // namespace

std::string_view volume_kind_text(VolumeKind k) {
  switch (k) {
    case VolumeKind::kSd:
      return "sd";
    case VolumeKind::kUsb:
      return "usb";
    case VolumeKind::kDrive:
      return "drive";
    case VolumeKind::kNas:
      return "nas";
    case VolumeKind::kOptical:
      return "optical";
    case VolumeKind::kOther:
      break;
  }
  return "other";
}

std::vector<VolumeEntry> list_drives_in(const SystemView& view, const DriveProbes& probes) {
  std::vector<VolumeEntry> rows;
  std::set<std::pair<unsigned, unsigned>> seen;
  std::vector<std::string> system_disks;
  // Stays empty when "/" has no device of its own to trace, and then no disk is held back as the
  // system's.
  if (const platform::MountEntry* root = platform::mount_holding(view.mounts, "/")) {
    if (auto dev = platform::device_of(*root))
      system_disks = platform::whole_disks(*dev, view.sysfs);
  }

  for (const platform::MountEntry& m : view.mounts) {
    Located at = locate(view, m.mount_point);
    // The lookup by path can land on another entry when one mount covers another at the same
    // point; comparing addresses keeps only the entry that is in effect. A mount whose root is not
    // "/" shows just part of a filesystem, as a bind mount of a folder does.
    if (at.mount != &m || m.root != "/" || system_plumbing(m.mount_point)) continue;
    VolumeEntry row;
    row.root = row.letter = path_text(m.mount_point);
    if (at.cls == VolumeClass::kNetwork) {
      network_row(row, probes);
      rows.push_back(std::move(row));
      continue;
    }
    // RAM disks, virtual drives of sync tools and pseudo filesystems are no drives.
    if (at.cls != VolumeClass::kBlock || m.fs_type == "squashfs" || m.fs_type == "erofs") continue;
    // One device mounted at two places gives one row, for whichever mount comes first in the view.
    if (!seen.insert({at.dev->major, at.dev->minor}).second) continue;
    std::vector<std::string> disks = platform::whole_disks(*at.dev, view.sysfs);
    if (drive_type_in(view, m.mount_point) == kDriveCdrom) continue;  // optical
    row.bus = bus_of(disks, view.sysfs);
    row.removable = removable_flag(disks, row.bus, view.sysfs);
    classify(row);
    row.is_system = m.mount_point == "/";
    // Nothing on the disk that holds "/" may be ejected or wrapped.
    for (const auto& d : disks) {
      if (std::find(system_disks.begin(), system_disks.end(), d) != system_disks.end()) {
        row.ejectable = false;
      }
    }
    // Needed as well as the disk comparison, which finds nothing when the disks under "/" are
    // unknown.
    if (row.is_system) row.ejectable = false;
    row.free_bytes = probes.free_bytes(m.mount_point).value_or(0);
    row.total_bytes = probes.total_bytes(m.mount_point).value_or(0);
    row.label = probes.label(m.mount_point).value_or("");
    if (auto name = platform::kernel_name(*at.dev, view.sysfs)) {
      // A stable link is preferred to the kernel name, which can change when the device is plugged
      // in again.
      auto stable = platform::stable_device_path(*name, probes.disk_links);
      row.device = stable ? stable->string() : "/dev/" + *name;
    }
    rows.push_back(std::move(row));
  }

  // Removable devices without a mount: above all a wrapped card, which shows no filesystem
  // but must stay in reach to be unwrapped.
  for (const platform::BlockDevice& b : platform::list_block_devices(view.sysfs)) {
    // Leaves out devices without a device number, disks that are represented by their partitions,
    // and anything smaller than 1048576 bytes.
    if (!b.dev || b.has_partitions || b.size_bytes < (1u << 20)) continue;
    if (!platform::is_removable_disk(b.disk, view.sysfs) || b.disk.starts_with("sr")) continue;
    // The hardware partitions of built-in eMMC storage, and the system's own disk.
    if (b.name.starts_with("mmcblk") &&
        (b.name.find("boot") != std::string::npos || b.name.find("rpmb") != std::string::npos)) {
      continue;
    }
    if (std::find(system_disks.begin(), system_disks.end(), b.disk) != system_disks.end()) continue;
    bool mounted = false;
    // Looks at every mount, also those that gave no row above, so a device mounted at "/boot" does
    // not come back here as an unmounted one.
    for (const auto& m : view.mounts) {
      auto d = platform::device_of(m);
      mounted = mounted || (d && *d == *b.dev);
    }
    if (mounted) continue;
    VolumeEntry row;
    auto stable = platform::stable_device_path(b.name, probes.disk_links);
    // With no mount point to show, the device path serves as root and letter too.
    row.root = row.letter = row.device = stable ? stable->string() : "/dev/" + b.name;
    row.mounted = false;
    row.bus = platform::bus_of_disk(b.disk, view.sysfs);
    row.removable = removable_flag({b.disk}, row.bus, view.sysfs);
    classify(row);
    row.total_bytes = b.size_bytes;
    // A wrapped card yields no filesystem to the probe, so its label stays unset while the row is
    // still listed.
    if (auto id = platform::probe_filesystem(row.device)) row.label = trim(lossy_utf8(id->label));
    rows.push_back(std::move(row));
  }
  std::sort(rows.begin(), rows.end(),
            [](const VolumeEntry& a, const VolumeEntry& b) { return a.root < b.root; });
  return rows;
}

std::vector<VolumeEntry> list_drives() {
  SystemView view = live_view();
  DriveProbes probes;
  probes.free_bytes = [](const fs::path& p) { return free_bytes_of(p); };
  probes.total_bytes = [](const fs::path& p) { return total_bytes_of(p); };
  probes.label = [](const fs::path& p) { return volume_label(p); };
  probes.disk_links = view.disk_links;
  return list_drives_in(view, probes);
}

bool removable_storage_in(const SystemView& view, const std::string& key) {
  std::vector<std::string> disks = disks_of_key(key);
  // A key that leads to no disks counts as not removable.
  return !disks.empty() && removable_flag(disks, bus_of(disks, view.sysfs), view.sysfs);
}

bool removable_storage(const std::string& key) { return removable_storage_in(live_view(), key); }

// Finds the drive a path belongs to. A path that names the device itself matches at once;
// otherwise the deepest mount around it wins, so "/media/a/x" belongs to "/media/a" and not to
// "/". A path that cannot be resolved belongs to none.
std::optional<VolumeEntry> drive_of(const std::vector<VolumeEntry>& drives, const fs::path& path) {
  auto resolved = platform::resolve_path(path);
  if (!resolved) return std::nullopt;
  const VolumeEntry* best = nullptr;
  for (const VolumeEntry& d : drives) {
    std::error_code ec;
    bool device = !d.device.empty() &&
                  (fs::path(d.device) == path || fs::equivalent(d.device, *resolved, ec));
    // An unmounted row has a device path as its root, so it can only match as a device.
    bool inside = d.mounted && at_or_below(d.root, *resolved);
    if (device) return d;
    if (inside && (best == nullptr || at_or_below(best->root, d.root))) best = &d;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

}  // namespace kivo::volume

/*
 * Turns a path into the udisks2 block device behind it, refuses if that belongs to the system's
 * disk, unmounts every filesystem on the same drive, and then ejects the medium or powers the
 * drive off. The checks all come before the first unmount, so a refused drive is left as it was.
 * The disk service's state is read once and used throughout; sysfs and the mount table fill in
 * what it does not know about a mapped root.
 */
#include "volume/eject.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/text.h"
#include "platform/block_list.h"
#include "platform/mounts.h"
#include "platform/raw_device.h"

namespace kivo::volume {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSystemDrive = "refusing to eject the system drive";
constexpr const char* kCannotOpen = "could not open the drive";

// Compares the device numbers of the two filesystems. A path that cannot be read counts as not on
// the root.
bool on_root_filesystem(const fs::path& p) {
  struct stat a, b;
  return ::stat(p.c_str(), &a) == 0 && ::stat("/", &b) == 0 && a.st_dev == b.st_dev;
}

// Whether `device` lies on a disk that holds part of "/". The disk service gives a root on a
// mapped volume (encryption, LVM) no drive; sysfs still knows the disks beneath it.
bool on_system_disk(const SystemView& view, const std::string& device) {
  const platform::MountEntry* root = platform::mount_holding(view.mounts, "/");
  auto root_dev = root ? platform::device_of(*root) : std::nullopt;
  if (!root_dev) return false;
  // A root on LVM over sda2 and sdc3 gives sda and sdc. For /dev/sdc1 the loop below then finds
  // the block sdc1 with disk sdc, and the answer is true.
  std::vector<std::string> system = platform::whole_disks(*root_dev, view.sysfs);
  std::string name = fs::path(device).filename().string();
  for (const platform::BlockDevice& b : platform::list_block_devices(view.sysfs)) {
    if (b.name == name && std::find(system.begin(), system.end(), b.disk) != system.end()) {
      return true;
    }
  }
  return false;
}

}  // namespace

Status eject_volume(const fs::path& path, const platform::UdisksBus& bus) {
  return eject_volume_in(path, bus, live_view());
}

Status eject_volume_in(const fs::path& path, const platform::UdisksBus& bus,
                       const SystemView& view) {
  std::string text = path_text(path);
  if (text.empty()) return fail(Error::invalid_input("no drive letter"));
  if (text.front() != '/') return fail(Error::invalid_input("not a drive letter"));
  std::error_code ec;
  // Follows links, so a by-id name becomes its kernel node and a linked folder leads to the drive
  // that really holds it. It fails for a path that does not exist.
  fs::path real = fs::canonical(path, ec);
  if (ec) return fail(Error::other(kCannotOpen));
  const bool device_handle = platform::is_block_device(real);

  auto state = platform::udisks_state(bus);
  if (!state) {
    // Without the disk service, st_dev can still recognise the system drive. A device node is left
    // out because its st_dev tells where the node lies, not which disk it names.
    if (!device_handle && on_root_filesystem(real)) return fail(Error::invalid_input(kSystemDrive));
    if (platform::is_udisks_missing(state.error())) {
      return fail(Error::other(
          "could not open the drive - the system's disk service (udisks2) is not running, and "
          "Kivo ejects drives through it"));
    }
    return fail(Error::other(kCannotOpen));
  }
  const platform::UdisksBlock* block =
      device_handle ? platform::find_block(*state, real) : platform::block_holding(*state, real);
  const platform::UdisksBlock* root = platform::block_holding(*state, "/");
  // udisks2 writes "/" for a block that has no drive. Without that test, two unrelated blocks
  // without a drive would look like one.
  bool system = block != nullptr && root != nullptr &&
                (block == root || (block->drive != "/" && block->drive == root->drive));
  if (block != nullptr && !system) system = on_system_disk(view, block->device);
  if (system || (block == nullptr && !device_handle && on_root_filesystem(real))) {
    return fail(Error::invalid_input(kSystemDrive));
  }
  if (block == nullptr) return fail(Error::other(kCannotOpen));

  // Every filesystem of the drive goes, not only the one named: powering off a disk under a
  // mounted partition would lose what was not yet written.
  const bool has_drive = !block->drive.empty() && block->drive != "/";
  for (const platform::UdisksBlock& b : state->blocks) {
    // A block without a drive is matched by address, so only the named one is unmounted and not
    // every other block that lacks a drive.
    bool same = has_drive ? b.drive == block->drive : &b == block;
    if (!same || b.mount_points.empty()) continue;
    auto unmounted = platform::udisks_unmount(bus, b.object);
    // EINVAL, which umount gives for something that is not a mount point, is passed over like a
    // success.
    if (unmounted || unmounted.error().os_code == EINVAL) continue;
    // The first failure ends the call, before any eject or power-off. Filesystems unmounted in
    // earlier rounds stay unmounted.
    if (unmounted.error().os_code == EBUSY) {
      return fail(Error::other("the drive is in use - close anything using it and try again"));
    }
    return fail(Error::other(std::string(kCannotOpen) + " (" + unmounted.error().text + ")"));
  }
  if (!has_drive) return {};
  const platform::UdisksDrive* drive = platform::find_drive(*state, block->drive);
  // The eject is sent only to a drive that says it is ejectable. If it is not, or the eject fails,
  // a drive that can power off is powered off instead.
  bool ejected = drive && drive->ejectable && platform::udisks_eject(bus, drive->object);
  if (!ejected && drive && drive->can_power_off) {
    (void)platform::udisks_power_off(bus, drive->object);
  }
  return {};
}

}  // namespace kivo::volume

// For tests: a desktop machine as its mount table, fstab and sysfs recorded it, with the sysfs
// tree laid out in a scratch folder (devices, /sys/dev/block and /sys/class/block links).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "volume/locate.h"
#include "volume/storage_key.h"

namespace kivo::volume::testing {

inline constexpr std::string_view kRecordedMountinfo =
    "28 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
    "22 28 0:21 / /sys rw,nosuid,nodev,noexec,relatime shared:7 - sysfs sysfs rw\n"
    "23 28 0:22 / /proc rw,nosuid,nodev,noexec,relatime shared:14 - proc proc rw\n"
    "30 28 259:1 / /boot/efi rw,relatime shared:2 - vfat /dev/nvme0n1p1 rw,fmask=0077\n"
    "31 28 0:25 / /run rw,nosuid,nodev,noexec shared:5 - tmpfs tmpfs rw,size=1600000k\n"
    "40 28 8:17 / /media/ana/EOS_DIGITAL rw,nosuid,nodev shared:300 - exfat /dev/sdb1 rw\n"
    "41 28 179:1 / /media/ana/A7S\\040CARD rw,nosuid,nodev shared:301 - vfat /dev/mmcblk0p1 rw\n"
    "42 28 8:33 / /media/ana/BACKUP1 rw,relatime shared:302 - ext4 /dev/sdc1 rw\n"
    "43 28 8:34 / /media/ana/BACKUP2 rw,relatime shared:303 - ext4 /dev/sdc2 rw\n"
    "44 28 8:33 /footage /srv/footage rw,relatime shared:302 - ext4 /dev/sdc1 rw\n"
    "45 28 253:0 / /data rw,relatime shared:304 - ext4 /dev/mapper/vg-data rw\n"
    "46 28 8:49 / /media/ana/CARD rw,nosuid,nodev - vfat /dev/sdd1 rw\n"
    "47 28 8:65 / /media/ana/CARD2 rw,nosuid,nodev - vfat /dev/sde1 rw\n"
    "48 28 0:50 / /mnt/nas rw,relatime - nfs4 nas.lan:/export/footage rw,addr=10.0.0.20\n"
    "49 28 0:51 / /mnt/share rw,relatime - cifs //FileServer/Projects rw,addr=10.0.0.9\n"
    "50 28 0:52 / /home/ana/remote rw,nosuid,nodev - fuse.sshfs ana@edit-bay.local:/srv/media "
    "rw,user_id=1000\n"
    "51 28 0:53 / /tmp rw,nosuid,nodev shared:403 - tmpfs tmpfs rw,size=8G\n"
    "52 28 0:54 / /home/ana/rclone rw,nosuid,nodev - fuse.rclone gdrive: rw,user_id=1000\n"
    "53 31 0:55 / /run/user/1000/gvfs rw,nosuid,nodev - fuse.gvfsd-fuse gvfsd-fuse rw\n"
    "54 28 0:56 / /mnt/v6 rw,relatime - nfs [fe80::1]:/export rw\n"
    "55 28 11:0 / /media/ana/DVD ro,nosuid,nodev - iso9660 /dev/sr0 ro\n";

// Only / and /media/ana/BACKUP1 are also mount points in the table above. /mnt/archive and
// /srv/vault are listed here but not mounted, which gives tests a drive that is expected and
// absent.
inline constexpr std::string_view kRecordedFstab =
    "UUID=0a1b / ext4 errors=remount-ro 0 1\n"
    "UUID=77ff /mnt/archive ext4 noauto,nofail 0 2\n"
    "/dev/sdz1 /srv/vault ext4 defaults 0 2\n"
    "UUID=4c4c /media/ana/BACKUP1 ext4 nofail 0 2\n";

// The loop_backing callback and the function from resolver() both hold `this`, so the object must
// stay where it was built and outlive every copy of its view or resolver.
struct RecordedSystem {
  kivo::testing::TempDir tmp;
  SystemView view;
  std::map<std::string, std::vector<std::string>> dns = {
      {"nas.lan", {"10.0.0.20"}}, {"edit-bay.local", {"fd00::7", "10.0.0.7"}}};
  // What each loop device's status names as its backing file.
  std::map<std::string, platform::LoopBacking, std::less<>> loop_devices;

  RecordedSystem() {
    namespace fs = std::filesystem;
    view.mounts = platform::parse_mountinfo(kRecordedMountinfo);
    view.fstab = platform::parse_fstab(kRecordedFstab);
    view.mounts_known = true;
    view.sysfs = tmp / "sys";
    // Replaces the default, which would ask the test machine's own loop devices. The map is read
    // at each call, so a test may fill loop_devices after construction; a disk without an entry
    // answers as one whose status cannot be read.
    view.loop_backing = [this](std::string_view disk) -> std::optional<platform::LoopBacking> {
      auto it = loop_devices.find(disk);
      if (it == loop_devices.end()) return std::nullopt;
      return it->second;
    };
    const std::string pci = "devices/pci0000:00/";
    const std::string nvme = pci + "0000:00:1d.0/nvme/nvme0/nvme0n1";
    const std::string sda = pci + "0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda";
    const std::string sdc = pci + "0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block/sdc";
    const std::string sr0 = pci + "0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sr0";
    const std::string usb = pci + "0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/";
    const std::string mmc = pci + "0000:00:1e.0/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0";
    disk(nvme, "259:0", false);
    part(nvme + "/nvme0n1p1", "259:1");
    part(nvme + "/nvme0n1p2", "259:2");
    // No mount names sda2 itself: it is here as one half of dm-0 below.
    disk(sda, "8:0", false);
    part(sda + "/sda2", "8:2");
    disk(sdc, "8:32", false);
    part(sdc + "/sdc1", "8:33");
    part(sdc + "/sdc2", "8:34");
    part(sdc + "/sdc3", "8:35");
    disk(usb + "sdb", "8:16", true);
    part(usb + "sdb/sdb1", "8:17");
    // USB disks that report fixed media: the bus alone makes them removable.
    disk(usb + "sdd", "8:48", false);
    part(usb + "sdd/sdd1", "8:49");
    disk(usb + "sde", "8:64", false);
    part(usb + "sde/sde1", "8:65");
    disk(mmc, "179:0", false);
    part(mmc + "/mmcblk0p1", "179:1");
    // The disc is mounted as a whole, so 11:0 belongs to the disk node and there is no partition
    // under it.
    disk(sr0, "11:0", true);
    disk("devices/virtual/block/dm-0", "253:0", false);
    // /data (253:0) lies on a mapped device spread over sda2 and sdc3. These links lead from it to
    // both disks, so it shares sdc with BACKUP1 and BACKUP2.
    fs::path dm = view.sysfs / "devices/virtual/block/dm-0/slaves";
    fs::create_directories(dm);
    fs::create_directory_symlink(view.sysfs / sda / "sda2", dm / "sda2");
    fs::create_directory_symlink(view.sysfs / sdc / "sdc3", dm / "sdc3");
  }

  // Looks names up in dns as they stand at the call, with no real lookup; an unknown name gives
  // none, as a failed one does.
  Resolver resolver() const {
    return [this](const std::string& h) -> std::optional<std::vector<std::string>> {
      auto it = dns.find(h);
      if (it == dns.end()) return std::nullopt;
      return it->second;
    };
  }

  // A loop device whose sysfs "backing_file" reads `backing` ("" for an unattached loop).
  void loop(const std::string& name, const std::string& number, const std::string& backing) {
    // Adds nothing to loop_devices, so loop_key finds the image through the path written here
    // unless the test also records a status.
    const std::string devpath = "devices/virtual/block/" + name;
    disk(devpath, number, false);
    kivo::testing::write_file(view.sysfs / devpath / "loop" / "backing_file", backing + "\n");
    std::filesystem::create_directories(view.sysfs / "block");
    std::filesystem::create_directory_symlink(view.sysfs / devpath, view.sysfs / "block" / name);
  }

 private:
  // Device numbers and folder names must be unique within the tree: existing folders are accepted,
  // but creating a link that is already there throws.
  void node(const std::string& devpath, const std::string& number) {
    namespace fs = std::filesystem;
    fs::path dir = view.sysfs / devpath;
    fs::create_directories(dir);
    fs::create_directories(view.sysfs / "dev/block");
    fs::create_directories(view.sysfs / "class/block");
    fs::create_directory_symlink(dir, view.sysfs / "dev/block" / number);
    fs::create_directory_symlink(dir, view.sysfs / "class/block" / dir.filename());
  }
  void disk(const std::string& devpath, const std::string& number, bool removable) {
    node(devpath, number);
    kivo::testing::write_file(view.sysfs / devpath / "removable", removable ? "1\n" : "0\n");
  }
  // The devpath must lie inside its disk's folder, as sdc/sdc1 does. The file holds 1 for sdc3
  // too, so it marks a partition without telling its index.
  void part(const std::string& devpath, const std::string& number) {
    node(devpath, number);
    kivo::testing::write_file(view.sysfs / devpath / "partition", "1\n");
  }
};

}  // namespace kivo::volume::testing

#include "volume/storage_key.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>

#include "testing/command.h"
#include "testing/temp_dir.h"
#include "volume/landing.h"
#include "volume/recorded_system_test_support.h"

namespace kivo::volume {
namespace {

using testing::RecordedSystem;

TEST(StorageKey, RecordedMachineGroupsPartitionsOfOneDisk) {
  RecordedSystem sys;
  auto key = [&](const char* p) { return drive_key_in(sys.view, p, sys.resolver()); };
  EXPECT_EQ(key("/media/ana/EOS_DIGITAL/DCIM/100CANON"), "disk:sdb");
  EXPECT_EQ(key("/media/ana/A7S CARD/PRIVATE"), "disk:mmcblk0");
  // Two partitions of one disk, and a bind mount of one of them.
  EXPECT_EQ(key("/media/ana/BACKUP1/Shoot"), "disk:sdc");
  EXPECT_EQ(key("/media/ana/BACKUP2"), "disk:sdc");
  EXPECT_EQ(key("/srv/footage/2024"), "disk:sdc");
  EXPECT_EQ(key("/home/ana/Videos"), "disk:nvme0n1");
  EXPECT_EQ(key("/boot/efi"), "disk:nvme0n1");
  // Two cards whose mount points differ by a suffix only are two disks.
  EXPECT_EQ(key("/media/ana/CARD/DCIM"), "disk:sdd");
  EXPECT_EQ(key("/media/ana/CARD2/DCIM"), "disk:sde");
  // An LVM volume over two disks names both.
  EXPECT_EQ(key("/data/projects"), "disk:sda+sdc");
  // A RAM disk is memory, a cloud drive's FUSE mount storage nobody names; where mounts count
  // as drives (tests), each is its mount.
  EXPECT_EQ(key("/tmp/x"), "ram:/tmp");
  EXPECT_EQ(key("/home/ana/rclone/Footage"), "unknown:/home/ana/rclone");
  EXPECT_FALSE(counts_as_drive(key("/tmp/x")));
  EXPECT_FALSE(counts_as_drive(key("/home/ana/rclone/Footage")));
  EXPECT_TRUE(counts_as_drive(key("/data/projects")));
  sys.view.mounts_are_drives = true;
  EXPECT_EQ(key("/tmp/x"), "letter:/tmp");
  EXPECT_EQ(key("/home/ana/rclone/Footage"), "letter:/home/ana/rclone");
  EXPECT_EQ(key("/data/projects"), "disk:sda+sdc");
}

// An overlay writes into its upper folder, so it lies on that folder's storage; escapes in the
// mount options are decoded, overlays stacked on overlays are followed, and an upper folder the
// view cannot see (or a ring of overlays) leaves the overlay's storage unknown, keyed by its own
// mount point; one whose upper folder is in memory is in memory.
TEST(StorageKey, AnOverlayIsTheStorageOfItsUpperFolder) {
  RecordedSystem sys;
  auto more = platform::parse_mountinfo(
      "60 28 0:60 / /srv/ov rw - overlay overlay "
      "rw,lowerdir=/usr,upperdir=/media/ana/BACKUP1/.ov/up,workdir=/media/ana/BACKUP1/.ov/w\n"
      "61 28 0:61 / /srv/odd rw - overlay overlay "
      "rw,lowerdir=/usr,upperdir=/media/ana/A7S\\040CARD/up\\054per,workdir=/x\n"
      "62 28 0:62 / /srv/stacked rw - overlay overlay rw,lowerdir=/usr,upperdir=/srv/ram/up\n"
      "63 28 0:63 / /srv/ram rw - overlay overlay rw,lowerdir=/usr,upperdir=/tmp/up\n"
      "64 28 0:64 / /srv/ro rw - overlay overlay ro,lowerdir=/usr:/opt\n"
      "65 28 0:65 / /srv/ctr rw - overlay overlay rw,lowerdir=/l,upperdir=/srv/ctr/upper\n"
      "66 28 0:66 / /srv/ring1 rw - overlay overlay rw,lowerdir=/l,upperdir=/srv/ring2/u\n"
      "67 28 0:67 / /srv/ring2 rw - overlay overlay rw,lowerdir=/l,upperdir=/srv/ring1/u\n");
  sys.view.mounts.insert(sys.view.mounts.end(), more.begin(), more.end());
  auto key = [&](const char* p) { return drive_key_in(sys.view, p, sys.resolver()); };
  EXPECT_EQ(key("/srv/ov/A001"), "disk:sdc");
  EXPECT_EQ(key("/srv/odd/A001"), "disk:mmcblk0");
  EXPECT_EQ(key("/srv/stacked/A001"), "ram:/tmp");
  EXPECT_EQ(key("/srv/ro/A001"), "unknown:/srv/ro");
  EXPECT_EQ(key("/srv/ctr/A001"), "unknown:/srv/ctr");
  EXPECT_TRUE(key("/srv/ring1/A001").starts_with("unknown:/srv/ring")) << key("/srv/ring1/A001");
  sys.view.mounts_are_drives = true;
  EXPECT_EQ(key("/srv/stacked/A001"), "letter:/tmp");
  EXPECT_EQ(key("/srv/ctr/A001"), "letter:/srv/ctr");
}

// A loop device stands for the storage of its image file: by the device its status names,
// else by the file's path.
TEST(StorageKey, ALoopDeviceIsTheStorageOfItsImage) {
  RecordedSystem sys;
  sys.loop("loop0", "7:0", "/media/ana/EOS_DIGITAL/backup.img");
  sys.loop("loop1", "7:1", "/media/ana/BACKUP2/backup.img (deleted)");
  sys.loop("loop2", "7:2", "/tmp/ram.img (deleted)");
  sys.loop("loop3", "7:3", "/gone.img (deleted)");
  sys.loop_devices = {{"loop1", {{8, 34}}}, {"loop2", {{0, 53}}}};
  auto more = platform::parse_mountinfo(
      "70 28 7:0 / /mnt/i0 rw - ext4 /dev/loop0 rw\n"
      "71 28 7:1 / /mnt/i1 rw - ext4 /dev/loop1 rw\n"
      "72 28 7:2 / /mnt/i2 rw - ext4 /dev/loop2 rw\n"
      "73 28 7:3 / /mnt/i3 rw - ext4 /dev/loop3 rw\n");
  sys.view.mounts.insert(sys.view.mounts.end(), more.begin(), more.end());
  auto key = [&](const char* p) { return drive_key_in(sys.view, p, sys.resolver()); };
  EXPECT_EQ(key("/mnt/i0/A001"), "disk:sdb");
  EXPECT_EQ(key("/mnt/i1/A001"), "disk:sdc");
  EXPECT_EQ(key("/mnt/i2/A001"), "ram:/tmp");
  // A status that cannot be read leaves the loop its own disk.
  EXPECT_EQ(key("/mnt/i3/A001"), "disk:loop3");
  // The status decides over a path from a detached mount's root, which leads elsewhere now.
  sys.loop("loop4", "7:4", "/media/ana/EOS_DIGITAL/backup.img");
  sys.loop_devices["loop4"] = {{0, 53}, 12};
  more = platform::parse_mountinfo("74 28 7:4 / /mnt/i4 rw - ext4 /dev/loop4 rw\n");
  sys.view.mounts.insert(sys.view.mounts.end(), more.begin(), more.end());
  EXPECT_EQ(key("/mnt/i4/A001"), "ram:/tmp");
}

// The same on this machine: an overlay, and a loop device whose image was deleted while it
// stays mounted, are on the disk that holds their folders.
TEST(StorageKey, LiveOverlayAndDeletedImage) {
  kivo::testing::TempDir tmp;
  namespace fs = std::filesystem;
  auto q = [](const fs::path& p) { return kivo::testing::shell_quote(p.string()); };
  for (const char* d : {"plain", "lower", "upper", "work", "ov", "img"}) {
    fs::create_directories(tmp / d);
  }
  struct Unmount {
    std::vector<fs::path> at;
    ~Unmount() {
      for (const auto& p : at) kivo::testing::run_command("umount " + p.string());
    }
  } unmount{{tmp / "ov", tmp / "img"}};
  const std::string plain = drive_key(tmp / "plain");
  auto ov = kivo::testing::run_command(
      "mount -t overlay overlay -o lowerdir=" + (tmp / "lower").string() + ",upperdir=" +
      (tmp / "upper").string() + ",workdir=" + (tmp / "work").string() + " " + q(tmp / "ov"));
  if (ov.exit_code == 0) {
    EXPECT_EQ(drive_key(tmp / "ov" / "A001"), plain);
  } else {
    std::cerr << "no overlay mount here: " << ov.output;
  }
  const fs::path image = tmp / "backup.img";
  auto img = kivo::testing::run_command("truncate -s 16M " + q(image) + " && mkfs.ext4 -q " +
                                        q(image) + " && mount -o loop " + q(image) + " " +
                                        q(tmp / "img") + " && rm " + q(image));
  if (img.exit_code != 0) GTEST_SKIP() << "needs overlay and loop mounts: " << img.output;
  EXPECT_EQ(drive_key(tmp / "img" / "A001"), plain);
}

// A loop device over another device's node reads that device: a filesystem mounted again
// through it is the storage of the first mount, and its writes land in that filesystem.
TEST(StorageKey, ALoopOverADeviceNodeIsThatDevice) {
  kivo::testing::TempDir tmp;
  namespace fs = std::filesystem;
  auto q = [](const fs::path& p) { return kivo::testing::shell_quote(p.string()); };
  fs::create_directories(tmp / "m1");
  fs::create_directories(tmp / "m2");
  const fs::path image = tmp / "card.img", names = tmp / "loops";
  struct Undo {
    fs::path tmp, names;
    ~Undo() {
      auto q = [](const fs::path& p) { return kivo::testing::shell_quote(p.string()); };
      kivo::testing::run_command("umount " + q(tmp / "m2") + "; [ -s " + q(names) +
                                 ".b ] && losetup -d $(cat " + q(names) + ".b); umount " +
                                 q(tmp / "m1") + "; [ -s " + q(names) +
                                 ".a ] && losetup -d $(cat " + q(names) + ".a)");
    }
  } undo{tmp.path(), names};
  auto made = kivo::testing::run_command(
      "truncate -s 16M " + q(image) + " && mkfs.ext4 -q " + q(image) + " && losetup -f --show " +
      q(image) + " > " + q(names) + ".a && mount $(cat " + q(names) + ".a) " + q(tmp / "m1") +
      " && mkdir " + q(tmp / "m1" / "card") + " && losetup -f --show $(cat " + q(names) + ".a) > " +
      q(names) + ".b && mount -o ro,noload $(cat " + q(names) + ".b) " + q(tmp / "m2"));
  if (made.exit_code != 0) GTEST_SKIP() << "needs loop devices and ext4 mounts: " << made.output;
  EXPECT_EQ(drive_key(tmp / "m2" / "card"), drive_key(tmp / "m1" / "card"));
  EXPECT_EQ(drive_key(tmp / "m2"), drive_key(tmp / "plain-folder"));
  const SystemView view = live_view();
  auto again = where_writes_land(view, tmp / "m2" / "card");
  auto first = where_writes_land(view, tmp / "m1" / "card");
  ASSERT_TRUE(again && first);
  EXPECT_TRUE(overlapping(*first, *again));
  EXPECT_FALSE(overlapping(*first, *where_writes_land(view, tmp / "m2" / "lost+found")));
}

TEST(StorageKey, SharesAreKeyedByTheirHost) {
  RecordedSystem sys;
  auto key = [&](const char* p) { return drive_key_in(sys.view, p, sys.resolver()); };
  EXPECT_EQ(key("/mnt/nas/A001"), "hostip:10.0.0.20");
  // The same host reached through the desktop's own SMB mount is the same storage.
  EXPECT_EQ(key("/run/user/1000/gvfs/smb-share:server=NAS.lan,share=footage/A001"),
            "hostip:10.0.0.20");
  EXPECT_EQ(key("/mnt/share/Projects"), "host:fileserver");
  EXPECT_EQ(key("/home/ana/remote/x"), "hostip:10.0.0.7+fd00::7");
  EXPECT_EQ(key("/mnt/v6/x"), "host:fe80::1");
}

// A share this machine serves itself is the storage of the folder it serves, wherever that is;
// where its source names no folder (an SMB share's name), the drive behind it is unknown. Shares
// of one host by its name and by one of its addresses are one storage.
TEST(StorageKey, AShareServedHereIsTheFolderItServes) {
  RecordedSystem sys;
  namespace fs = std::filesystem;
  const fs::path served = sys.tmp / "served";
  fs::create_directories(served / "inside");
  const std::string at = served.string();
  sys.dns["nas"] = {"10.0.0.21", "10.0.0.20"};
  sys.dns["myself"] = {"127.0.1.1"};
  auto more = platform::parse_mountinfo(
      "90 28 0:90 / /mnt/self rw - fuse.sshfs root@localhost:" + at + " rw\n" +
      "91 28 0:91 / /mnt/selfnfs rw - nfs4 127.0.0.1:" + at + "/inside rw\n" +
      "92 28 0:92 / /mnt/selfv6 rw - nfs [::1]:" + at + " rw\n" +
      "93 28 0:93 / /mnt/named rw - fuse.sshfs myself:" + at + " rw\n" +
      "94 28 0:94 / /mnt/selfsmb rw - cifs //localhost/share rw\n" +
      "95 28 0:95 / /mnt/byname rw - nfs4 nas:/export/other rw\n");
  sys.view.mounts.insert(sys.view.mounts.end(), more.begin(), more.end());
  auto key = [&](const fs::path& p) { return drive_key_in(sys.view, p, sys.resolver()); };
  const std::string local = key(served);
  for (const char* share : {"/mnt/self/A001", "/mnt/selfnfs/A001", "/mnt/selfv6", "/mnt/named/x"}) {
    EXPECT_EQ(key(share), local) << share;
  }
  EXPECT_EQ(key("/mnt/selfsmb/A001"), "unknown:/mnt/selfsmb");
  // Writes to a share served here land in the folder it serves.
  auto lands = where_writes_land_in(sys.view, "/mnt/selfnfs/A001");
  auto there = where_writes_land_in(sys.view, served / "inside" / "A001");
  ASSERT_TRUE(lands && there);
  EXPECT_TRUE(same_place(*lands, *there));
  // One NAS by its name (two addresses) and by one of them.
  EXPECT_EQ(key("/mnt/byname/x"), "hostip:10.0.0.20+10.0.0.21");
  EXPECT_TRUE(same_storage(key("/mnt/byname/x"), key("/mnt/nas/A001")));
  EXPECT_FALSE(same_storage(key("/mnt/byname/x"), key("/home/ana/remote/x")));
}

TEST(StorageKey, HostKeyForms) {
  std::map<std::string, std::vector<std::string>> dns = {
      {"nas", {"10.0.0.9", "fd00::9", "10.0.0.9", "10.0.0.10"}}};
  Resolver fake = [&](const std::string& h) -> std::optional<std::vector<std::string>> {
    auto it = dns.find(h);
    if (it == dns.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(host_key("  NAS.. ", fake), "hostip:10.0.0.10+10.0.0.9+fd00::9");
  EXPECT_EQ(host_key("Other.Lan.", fake), "host:other.lan");
  EXPECT_EQ(host_key("", fake), "host:");
  // The system's resolver, on names that need no network.
  EXPECT_EQ(host_key("127.0.0.1"), "hostip:127.0.0.1");
  EXPECT_EQ(host_key("::1"), "hostip:::1");
  EXPECT_TRUE(host_key(" LocalHost. ").starts_with("hostip:")) << host_key("localhost");
}

TEST(StorageKey, HangingLookupFallsBackToTheHostName) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  Resolver hangs = [release](const std::string&) -> std::optional<std::vector<std::string>> {
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::vector<std::string>{"10.0.0.1"};
  };
  EXPECT_EQ(host_key("nas", resolver_within(std::chrono::milliseconds(30), hangs)), "host:nas");
  release->store(true);
}

TEST(StorageKey, LivePathsAndUnresolvablePaths) {
  // A relative path is keyed as the folder it names.
  EXPECT_EQ(drive_key("."), drive_key(std::filesystem::current_path()));
  EXPECT_FALSE(drive_key("/").empty());
  RecordedSystem sys;
  SystemView empty;
  EXPECT_EQ(drive_key_in(empty, "/Media/Card", sys.resolver()), "/media/card");
}

TEST(StorageKey, SameStorage) {
  EXPECT_TRUE(same_storage("disk:sdc", "disk:sdc"));
  EXPECT_TRUE(same_storage("disk:sda+sdc", "disk:sdc"));
  EXPECT_FALSE(same_storage("disk:sda+sdc", "disk:sdb"));
  EXPECT_FALSE(same_storage("disk:sdc", "disk:sdc1"));
  EXPECT_FALSE(same_storage("letter:/tmp", "disk:sdc"));
  EXPECT_TRUE(same_storage("hostip:10.0.0.9", "hostip:10.0.0.9"));
  // One host by its IPv4 and its IPv6 address, or by a name that resolves to both.
  EXPECT_TRUE(same_storage("hostip:10.0.0.9+fd00::9", "hostip:fd00::9"));
  EXPECT_FALSE(same_storage("hostip:10.0.0.9", "hostip:10.0.0.10"));
  EXPECT_FALSE(same_storage("hostip:10.0.0.9", "disk:10.0.0.9"));
}

}  // namespace
}  // namespace kivo::volume

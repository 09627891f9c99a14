/*
 * Checks the mount parsers and lookups against fixed text, so those results do not depend on the
 * machine. Two tests parse the same recorded table and share its line order: entries are addressed
 * by position, and a later mount hides an earlier one on the same point. Only the path resolution
 * test touches the disk, in a temporary folder, and reads the live mount table, so it needs /proc.
 */
#include "platform/mounts.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;

// Recorded from desktop machines, trimmed; one malformed line and one with optional fields.
constexpr std::string_view kMountinfo =
    "28 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
    "23 28 0:22 / /proc rw,nosuid,nodev,noexec,relatime shared:14 - proc proc rw\n"
    "41 28 179:1 / /media/ana/A7S\\040CARD rw,nosuid,nodev shared:301 - vfat /dev/mmcblk0p1 "
    "rw,fmask=0022\n"
    "42 28 8:33 / /media/ana/Tab\\011And\\134Slash rw - ext4 /dev/sdc1 rw\n"
    "this line is not a mount\n"
    "43 28 8:49 / /media/ana/CARD rw shared:5 master:7 - vfat /dev/sdd1 rw\n"
    "44 28 8:65 / /media/ana/CARD2 rw - vfat /dev/sde1 rw\n"
    "45 28 0:50 / /mnt/nas rw,relatime - nfs4 nas.lan:/export rw,addr=10.0.0.20\n"
    "46 45 0:51 / /mnt/nas rw - tmpfs tmpfs rw\n";

TEST(Mounts, ParsesMountinfoAndDecodesEscapes) {
  MountTable t = parse_mountinfo(kMountinfo);
  // Nine lines go in and the malformed one is dropped, so the indexes below count kept entries:
  // t[4] is mount 43, the sixth line. The assertion stops the test before a short table is
  // indexed.
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(t[0].mount_point, "/");
  EXPECT_EQ(t[0].id, 28u);
  EXPECT_EQ(t[0].major, 259u);
  EXPECT_EQ(t[0].minor, 2u);
  EXPECT_EQ(t[0].fs_type, "ext4");
  EXPECT_EQ(t[0].source, "/dev/nvme0n1p2");
  EXPECT_EQ(t[2].mount_point, "/media/ana/A7S CARD");
  EXPECT_EQ(t[3].mount_point, "/media/ana/Tab\tAnd\\Slash");
  EXPECT_EQ(t[4].fs_type, "vfat");  // optional fields before "-" are skipped
  EXPECT_EQ(t[4].source, "/dev/sdd1");
  EXPECT_EQ(t[6].source, "nas.lan:/export");
  // Only a backslash followed by octal digits is decoded: "\9" and a backslash at the very end
  // stay as they are.
  EXPECT_EQ(decode_octal_escapes("a\\040b\\012c\\9xy\\"), "a b\nc\\9xy\\");
}

TEST(Mounts, MountHoldingMatchesWholeComponentsAndTheTopMount) {
  MountTable t = parse_mountinfo(kMountinfo);
  // The type is part of the answer because two mounts can share one point, as nfs4 and tmpfs do on
  // /mnt/nas.
  auto point = [&](const char* p) {
    const MountEntry* m = mount_holding(t, p);
    return m ? m->mount_point.string() + " " + m->fs_type : std::string("none");
  };
  EXPECT_EQ(point("/media/ana/CARD/DCIM"), "/media/ana/CARD vfat");
  EXPECT_EQ(point("/media/ana/CARD2/DCIM"), "/media/ana/CARD2 vfat");
  EXPECT_EQ(point("/media/ana/CARD"), "/media/ana/CARD vfat");
  // "CARDS" begins with the text "CARD" but is another component, so the lookup falls back to the
  // root mount.
  EXPECT_EQ(point("/media/ana/CARDS"), "/ ext4");
  EXPECT_EQ(point("/media/ana/A7S CARD/PRIVATE"), "/media/ana/A7S CARD vfat");
  // The tmpfs mounted over the share hides it.
  EXPECT_EQ(point("/mnt/nas/x"), "/mnt/nas tmpfs");
  EXPECT_EQ(point("/"), "/ ext4");
  EXPECT_EQ(mount_holding({}, "/x"), nullptr);
  // By its ID, also a mount another hides.
  EXPECT_EQ(mount_by_id(t, 45)->fs_type, "nfs4");
  EXPECT_EQ(mount_by_id(t, 99), nullptr);
  // 0 is the default of an entry's id; no recorded line has it, so nothing may match.
  EXPECT_EQ(mount_by_id(t, 0), nullptr);
}

// An overlay's folders: a raw ":" separates them, an escaped one is part of a name.
TEST(Mounts, SuperOptionsSplitBeforeTheyAreDecoded) {
  MountTable t = parse_mountinfo(
      "60 28 0:60 / /srv/ov rw - overlay overlay "
      "rw,lowerdir=/a\\072b:/c\\054d::/e,upperdir=/u\\040p,workdir=/w\n");
  ASSERT_EQ(t.size(), 1u);
  // "\072" is ":" and "\054" is ",", so decoding first would cut "/a:b" and "/c,d" in two. The raw
  // "::" gives an empty part, which is dropped, leaving three folders.
  EXPECT_EQ(super_option_parts(t[0], "lowerdir", ':'),
            (std::vector<std::string>{"/a:b", "/c,d", "/e"}));
  EXPECT_EQ(super_option(t[0], "upperdir"), "/u p");
  // A key has to match whole: "lower" is only the beginning of "lowerdir".
  EXPECT_TRUE(super_option_parts(t[0], "lower", ':').empty());
}

TEST(Mounts, FsKinds) {
  for (auto t : {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "9p"})
    EXPECT_TRUE(is_network_fs(t)) << t;
  for (auto t : {"ext4", "vfat", "fuse.rclone", "fuseblk", "tmpfs"})
    EXPECT_FALSE(is_network_fs(t)) << t;
  EXPECT_TRUE(is_virtual_fuse("fuse.rclone"));
  EXPECT_TRUE(is_virtual_fuse("fuse"));
  EXPECT_FALSE(is_virtual_fuse("fuseblk"));
  // A type that counts as a network filesystem is not also a virtual FUSE one.
  EXPECT_FALSE(is_virtual_fuse("fuse.sshfs"));
}

TEST(Mounts, ParsesFstab) {
  auto f = parse_fstab(
      "# <file system> <mount point> <type> <options> <dump> <pass>\n"
      "UUID=0a1b / ext4 errors=remount-ro 0 1\n"
      "\n"
      "UUID=77ff /mnt/Archive\\040Disk ext4 noauto,nofail 0 2  # the shelf disk\n"
      "/swapfile none swap sw 0 0\n"
      "LABEL=x relative ext4 defaults\n");
  // The header comment, the blank line, the swap entry and the relative mount point are dropped;
  // the comment trailing the second entry does no harm.
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].mount_point, "/");
  EXPECT_EQ(f[1].mount_point, "/mnt/Archive Disk");
  EXPECT_EQ(f[1].spec, "UUID=77ff");
}

TEST(Mounts, ResolvePathClimbsToTheNearestExistingFolder) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "real" / "sub");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  // The temporary folder may itself be reached through a link, so expectations start from its
  // canonical path.
  fs::path canon = fs::canonical(tmp.path());
  EXPECT_EQ(resolve_path(tmp / "link" / "sub"), canon / "real" / "sub");
  EXPECT_EQ(resolve_path(tmp / "link" / "new" / "deeper"), canon / "real" / "new" / "deeper");
  // "new" does not exist, yet ".." still cancels it, and the trailing slash is gone from the
  // result.
  EXPECT_EQ(resolve_path(tmp / "link" / "new" / ".." / "sub/"), canon / "real" / "sub");
  // A file on the way ends the existing part; a link to nowhere is kept as it is written.
  testing::write_file(tmp / "real" / "file", "x");
  EXPECT_EQ(resolve_path(tmp / "link" / "file" / "x"), canon / "real" / "file" / "x");
  fs::create_symlink(tmp / "nowhere", tmp / "real" / "dangling");
  EXPECT_EQ(resolve_path(tmp / "link" / "dangling" / "x"), canon / "real" / "dangling" / "x");
  EXPECT_EQ(resolve_path("/"), fs::path("/"));
  // Far past any path the system takes, in one walk down (no climb through 30,000 parents).
  std::string rest;
  for (int i = 0; i < 30000; ++i) rest += "a/";
  // The expected text drops the last "/" of the 60,000 characters, since a path ending in a slash
  // compares unequal to one without.
  EXPECT_EQ(resolve_path(tmp / "link" / rest), canon / "real" / rest.substr(0, rest.size() - 1));
  auto live = read_mount_table();
  ASSERT_TRUE(live);
  EXPECT_NE(mount_holding(*live, canon), nullptr);
}

}  // namespace
}  // namespace kivo::platform

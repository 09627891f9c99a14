/*
 * Checks the answers about volumes and free space, partly against a recorded machine and partly
 * against the one the tests run on. Tests with a RecordedSystem or a hand-built SystemView pass
 * that view in, so the mounts come from the view and not from the host. The live tests work in a
 * temporary folder and are skipped when that folder itself looks like an unplugged drive. The last
 * test covers the deadline that keeps a hanging probe from blocking its caller.
 */
#include "volume/volume_info.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/deadline.h"
#include "testing/temp_dir.h"
#include "volume/recorded_system_test_support.h"
#include "volume/space.h"

namespace kivo::volume {
namespace {

namespace fs = std::filesystem;
using testing::RecordedSystem;

TEST(VolumeInfo, DriveTypesOnTheRecordedMachine) {
  RecordedSystem sys;
  struct Case {
    const char* path;
    int type;
  } cases[] = {
      {"/media/ana/EOS_DIGITAL", kDriveRemovable},       // USB card reader
      {"/media/ana/A7S CARD/PRIVATE", kDriveRemovable},  // SD slot
      {"/media/ana/CARD2", kDriveRemovable},             // USB disk that says fixed
      {"/media/ana/BACKUP1", kDriveFixed},
      {"/data", kDriveFixed},
      {"/", kDriveFixed},
      {"/mnt/nas/x", kDriveRemote},
      {"/home/ana/remote", kDriveRemote},
      {"/run/user/1000/gvfs/smb-share:server=nas.lan,share=f", kDriveRemote},
      {"/run/user/1000/gvfs/mtp:host=Canon_EOS_R5", kDriveFixed},  // virtual
      {"/home/ana/rclone", kDriveFixed},
      {"/tmp", kDriveRamdisk},
      {"/media/ana/DVD", kDriveCdrom},
      {"/proc/self", kDriveUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(drive_type_in(sys.view, c.path), c.type) << c.path;
  // A view without a mount table has no root for the path, which is a different answer from
  // kDriveUnknown, the one for /proc above.
  EXPECT_EQ(drive_type_in(SystemView{}, "/x"), kDriveNoRootDir);
}

TEST(VolumeInfo, VolumeRootsAndShares) {
  RecordedSystem sys;
  auto at = [&](const char* p) { return locate(sys.view, p); };
  EXPECT_EQ(at("/media/ana/A7S CARD/DCIM/100MSDCF").root, "/media/ana/A7S CARD");
  EXPECT_EQ(at("/srv/footage/2024").root, "/srv/footage");
  EXPECT_EQ(at("/mnt/share/Projects").share, "//FileServer/Projects");
  EXPECT_EQ(at("/mnt/share/Projects").host, "FileServer");
  EXPECT_EQ(at("/home/ana/remote").host, "edit-bay.local");
  EXPECT_EQ(at("/mnt/v6").host, "fe80::1");
  // Each share below the gvfs folder counts as a volume of its own: the root ends at the
  // "sftp:..." folder, and the host is read from that folder's name.
  Located gvfs = at("/run/user/1000/gvfs/sftp:host=edit-bay.local,user=ana/srv");
  EXPECT_EQ(gvfs.cls, VolumeClass::kNetwork);
  EXPECT_EQ(gvfs.root, "/run/user/1000/gvfs/sftp:host=edit-bay.local,user=ana");
  EXPECT_EQ(gvfs.host, "edit-bay.local");
  // A 9p source names no host, so the answer is empty; an NFS source is cut at the colon, and the
  // comma in its path does no harm.
  EXPECT_EQ(host_of_source("9p", "hostshare"), "");
  EXPECT_EQ(host_of_source("nfs", "nas:/a,b"), "nas");
}

TEST(VolumeInfo, CloudFolders) {
  RecordedSystem sys;
  // The recorded paths stand for both the resolved and the given path.
  auto cloud = [&](const char* p) { return cloud_folder_name_in(sys.view, p, p); };
  EXPECT_EQ(cloud("/home/ana/rclone/Footage"), "The /home/ana/rclone drive");
  EXPECT_EQ(cloud("/home/ana/OneDrive - Firm/Shoot"), "OneDrive");
  EXPECT_EQ(cloud("/home/ana/Dropbox (Team)"), "Dropbox");
  EXPECT_EQ(cloud("/home/ana/Library/Mobile Documents/com~apple~CloudDocs/x"), "iCloud Drive");
  // Lower case, missing spaces and a suffix still match, while a bare "Drive" or a name with a
  // word before "Dropbox" does not.
  EXPECT_EQ(cloud("/media/ana/BACKUP1/googledrivebackup"), "Google Drive");
  EXPECT_EQ(cloud("/media/ana/BACKUP1/Google Drive/a"), "Google Drive");
  EXPECT_EQ(cloud("/media/ana/BACKUP1/Drive"), std::nullopt);
  EXPECT_EQ(cloud("/media/ana/BACKUP1/My Dropbox"), std::nullopt);
}

TEST(VolumeInfo, UnpluggedDrivesAreMissing) {
  RecordedSystem sys;
  struct Case {
    const char* path;
    bool missing;
  } cases[] = {
      {"/media/ana/OLDBACKUP/Shoot", true},  // its mount point left behind on the system disk
      {"/media/ana/CARD3", true},
      {"/run/media/ana/SSD/x", true},  // the folder would be on /run's tmpfs
      {"/mnt/archive/2023", true},     // fstab, noauto, not mounted
      {"/srv/vault/x", true},          // fstab, not mounted
      {"/media/ana/BACKUP1/Shoot/new", false},
      {"/mnt/nas/x", false},
      {"/srv/footage", false},
      {"/home/ana/Videos", false},
      {"/media", false},
      {"/mnt", false},
  };
  // The last rows matter as much as the first: /media and /mnt themselves, and new folders on a
  // mounted drive, must not be called missing.
  for (const auto& c : cases) EXPECT_EQ(drive_missing_in(sys.view, c.path), c.missing) << c.path;
  SystemView unknown;  // no mount table: no grounds to call anything missing
  EXPECT_FALSE(drive_missing_in(unknown, "/media/ana/X"));
}

// The live tests need scratch space that does not itself look like an unplugged drive.
bool scratch_looks_unplugged(const kivo::testing::TempDir& tmp) {
  return drive_missing(tmp.path());
}

TEST(VolumeInfo, LiveQueries) {
  kivo::testing::TempDir tmp;
  if (scratch_looks_unplugged(tmp)) GTEST_SKIP() << "scratch folder is a bare /mnt or /media path";
  EXPECT_EQ(system_drive_letter(), "/");
  EXPECT_TRUE(volume_root(tmp.path()).has_value());
  EXPECT_FALSE(is_network_path(tmp.path()));
  EXPECT_TRUE(is_harddisk_volume(tmp.path()));
  // Neither folder exists, so the answer has to come from the existing folder above them.
  EXPECT_FALSE(drive_missing(tmp / "not" / "yet"));
  EXPECT_FALSE(network_share_of_letter(tmp.path()));
}

TEST(Space, FiguresOfTheNearestExistingFolder) {
  kivo::testing::TempDir tmp;
  if (scratch_looks_unplugged(tmp)) GTEST_SKIP() << "scratch folder is a bare /mnt or /media path";
  auto free_here = free_bytes_of(tmp.path());
  auto total_here = total_bytes_of(tmp.path());
  // The figures are dereferenced below, so the test has to stop here when either is absent.
  ASSERT_TRUE(free_here);
  ASSERT_TRUE(total_here);
  EXPECT_GT(*total_here, 0u);
  EXPECT_LE(*free_here, *total_here);
  EXPECT_EQ(total_bytes_of(tmp / "new" / "folder"), total_here);
  // Totals can be compared exactly, but free space may change between two calls, so the next line
  // asks only that a figure is there.
  EXPECT_EQ(total_space_within(tmp / "new"), total_here);
  EXPECT_TRUE(free_space_within(tmp / "new"));
  EXPECT_FALSE(free_bytes_of("relative-that-does-not-exist/x"));
}

TEST(Space, AProbeNeverClimbsAboveTheMountThatHoldsThePath) {
  kivo::testing::TempDir tmp;
  // The mount points built below must match resolved paths, and the temporary folder may be
  // reached through a link.
  auto base = platform::resolve_path(tmp.path());
  ASSERT_TRUE(base);
  // A share mounted at base/nas. A dead FUSE or NFS mount fails every stat of its mount point
  // (ENOTCONN, ESTALE); here the folder is simply not there.
  SystemView view;
  view.mounts_known = true;
  view.mounts.push_back({8, 1, "/", "/", "ext4", "/dev/sda1", "rw"});
  view.mounts.push_back({0, 50, "/", *base / "nas", "fuse.sshfs", "u@nas:/footage", "rw"});
  if (drive_missing_in(view, *base)) GTEST_SKIP() << "scratch folder is a bare /mnt or /media path";

  // Climbing on to the base folder would report the system disk's space as the share's, so no
  // answer is the right one.
  EXPECT_EQ(space_probe_path_in(view, *base / "nas" / "Footage" / "Day1"), std::nullopt);
  EXPECT_EQ(space_probe_path_in(view, *base / "nas"), std::nullopt);
  // Outside the dead mount the climb is allowed: "new" does not exist, so the probe settles on the
  // base folder.
  EXPECT_EQ(space_probe_path_in(view, *base / "new" / "x"), *base);

  fs::create_directory(*base / "nas");  // the mount answers again
  EXPECT_EQ(space_probe_path_in(view, *base / "nas" / "Footage" / "Day1"), *base / "nas");
}

TEST(Space, AProbeThatHangsIsAbandonedAtTheDeadline) {
  // Shared ownership keeps the flag alive for the abandoned probe, which may still read it after
  // this test has returned.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto got = run_within<std::uint64_t>(std::chrono::milliseconds(20), [release] {
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::optional<std::uint64_t>(1);
  });
  EXPECT_FALSE(got);
  // Lets the abandoned probe leave its loop; without this it would spin until the process ends.
  release->store(true);
  EXPECT_EQ(run_within<int>(std::chrono::seconds(5), [] { return std::optional<int>(7); }), 7);
  // An exception inside the probe comes back as an absent answer and does not reach the caller.
  EXPECT_FALSE(run_within<int>(std::chrono::seconds(5), []() -> std::optional<int> {
    throw std::runtime_error("probe failed");
  }));
}

}  // namespace
}  // namespace kivo::volume

// A real exFAT card: an image on a loop device, mounted through FUSE as the desktop mounts one,
// and read back through the mount table, sysfs and libblkid. Needs root, loop devices and FUSE.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testing/fixtures.h"
#include "testing/temp_dir.h"
#include "volume/space.h"
#include "volume/storage_key.h"
#include "volume/volume_info.h"

namespace kivo::volume {
namespace {

namespace fs = std::filesystem;

using kivo::testing::command_output;
using kivo::testing::have_tool;
using kivo::testing::run_command;
using kivo::testing::shell_quote;

class MountedCard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || !have_tool("mount.exfat-fuse") || !fs::exists("/dev/fuse")) {
      GTEST_SKIP() << "needs root, /dev/fuse and mount.exfat-fuse (exfat-fuse)";
    }
    fs::path img = tmp_ / "card.img";
    ASSERT_EQ(run_command("truncate -s 16M " + shell_quote(img.native()) +
                          " && mkfs.exfat -L 'EOS DIGITAL' " + shell_quote(img.native()))
                  .exit_code,
              0);
    loop_ = command_output("losetup -f --show " + shell_quote(img.native()));
    if (loop_.empty()) GTEST_SKIP() << "no loop device to be had";
    mount_ = tmp_ / "EOS DIGITAL";
    fs::create_directory(mount_);
    if (run_command("mount.exfat-fuse " + loop_ + " " + shell_quote(mount_.native())).exit_code !=
        0) {
      GTEST_SKIP() << "FUSE mount refused here";
    }
    mounted_ = true;
    uuid_ = command_output("blkid -p -o value -s UUID " + loop_);
  }
  void TearDown() override {
    if (mounted_) run_command("umount " + shell_quote(mount_.native()));
    if (!loop_.empty()) run_command("losetup -d " + loop_);
  }

  kivo::testing::TempDir tmp_;
  std::string loop_;
  fs::path mount_;
  bool mounted_ = false;
  std::string uuid_;
};

TEST_F(MountedCard, SerialLabelKeyAndSpace) {
  ASSERT_EQ(uuid_.size(), 9u) << uuid_;
  std::uint32_t expected = std::stoul(uuid_.substr(0, 4) + uuid_.substr(5), nullptr, 16);
  EXPECT_EQ(volume_serial(mount_ / "DCIM" / "100CANON"), expected);
  EXPECT_EQ(volume_label(mount_), "EOS DIGITAL");
  EXPECT_EQ(volume_root(mount_ / "DCIM"), fs::canonical(mount_));
  // The image file lies on the disk of the scratch folder: that disk is where the card's bytes are.
  EXPECT_EQ(drive_key(mount_ / "DCIM"), drive_key(tmp_.path()));
  EXPECT_TRUE(is_harddisk_volume(mount_));
  EXPECT_FALSE(is_network_path(mount_));
  auto total = total_bytes_of(mount_ / "not-yet");
  ASSERT_TRUE(total);
  EXPECT_LE(*total, 16u << 20);
  EXPECT_NE(total, total_bytes_of(tmp_.path()));
}

}  // namespace
}  // namespace kivo::volume

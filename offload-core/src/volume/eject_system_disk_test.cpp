#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/mounts.h"
#include "testing/udisks_stand_in.h"
#include "volume/eject.h"
#include "volume/recorded_system_test_support.h"

namespace kivo::volume {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;

// The root filesystem on a device-mapper volume (encrypted or LVM) spread over sda2 and sdc3:
// the disk service gives "/" no drive, yet sdc is the system's disk all the same.
TEST(EjectSystemDisk, DiskUnderAMappedRootIsRefused) {
  testing::RecordedSystem sys;
  sys.view.mounts = platform::parse_mountinfo(
      "28 1 253:0 / / rw,relatime shared:1 - ext4 /dev/mapper/vg-root rw\n"
      "42 28 8:33 / " +
      (sys.tmp / "BACKUP1").string() + " rw,relatime shared:302 - ext4 /dev/sdc1 rw\n");
  fs::create_directories(sys.tmp / "BACKUP1");
  kivo::testing::UdisksStandIn udisks(
      {
          {"dm_2d0", "/dev/dm-0", {}, "", true, {"/"}, ""},
          {"sdc1", "/dev/sdc1", {}, "Internal", true, {(sys.tmp / "BACKUP1").string()}, ""},
          {"sdc3", "/dev/sdc3", {}, "Internal", false, {}, ""},
      },
      {{"Internal", false, true}});
  if (!udisks.running()) GTEST_SKIP() << udisks.why_not();
  auto got = eject_volume_in(sys.tmp / "BACKUP1", udisks.bus(), sys.view);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "refusing to eject the system drive");
  EXPECT_EQ(udisks.mount_points("sdc1").size(), 1u);
  for (const auto& c : udisks.calls()) EXPECT_TRUE(c.starts_with("GetManagedObjects")) << c;
}

}  // namespace
}  // namespace kivo::volume

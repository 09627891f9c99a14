#include "volume/eject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/temp_dir.h"
#include "testing/udisks_stand_in.h"

namespace kivo::volume {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A card reader, a USB disk with two partitions, and the internal disk that holds "/".
class EjectTest : public ::testing::Test {
 protected:
  // The two flags of a fake drive say whether it can be ejected and whether it can be powered off,
  // so Reader takes the eject path, UsbDisk the power-off path, and Internal neither. "/" and boot
  // share Internal, which makes boot part of the system drive.
  void SetUp() override {
    for (const char* d : {"A001/DCIM", "BACKUP", "MEDIA", "boot"}) fs::create_directories(tmp_ / d);
    stand_in_ = std::make_unique<testing::UdisksStandIn>(
        std::vector<testing::FakeBlock>{
            {"sdc1", "/dev/sdc1", {}, "Reader", true, {mount("A001")}, ""},
            {"sdd1", "/dev/sdd1", {}, "UsbDisk", true, {mount("BACKUP")}, ""},
            {"sdd2", "/dev/sdd2", {}, "UsbDisk", true, {mount("MEDIA")}, ""},
            {"sda1", "/dev/sda1", {}, "Internal", true, {"/"}, ""},
            {"sda2", "/dev/sda2", {}, "Internal", true, {mount("boot")}, ""},
        },
        std::vector<testing::FakeDrive>{
            {"Reader", true, false}, {"UsbDisk", false, true}, {"Internal", false, false}});
    if (!stand_in_->running()) GTEST_SKIP() << stand_in_->why_not();
  }
  std::string mount(const char* name) const { return (tmp_ / name).string(); }
  // Leaves out the reads of the service's state, so what remains is only what would change a
  // drive.
  std::vector<std::string> actions() const {
    std::vector<std::string> out;
    for (const auto& c : stand_in_->calls()) {
      if (!c.starts_with("GetManagedObjects")) out.push_back(c);
    }
    return out;
  }

  testing::TempDir tmp_;
  std::unique_ptr<testing::UdisksStandIn> stand_in_;
};

TEST_F(EjectTest, CardIsUnmountedThenEjected) {
  ASSERT_TRUE(eject_volume(tmp_ / "A001" / "DCIM", stand_in_->bus()));
  EXPECT_THAT(actions(), ElementsAre("Unmount sdc1", "Eject Reader"));
  EXPECT_THAT(stand_in_->mount_points("sdc1"), IsEmpty());
}

TEST_F(EjectTest, DiskWithoutMediaEjectIsPoweredOffAfterEveryPartitionUnmounts) {
  // The path names sdd2, but sdd1 is on the same drive and must go too. Unmounts follow the order
  // of the service's blocks, and the power-off comes after both.
  ASSERT_TRUE(eject_volume(tmp_ / "MEDIA", stand_in_->bus()));
  EXPECT_THAT(actions(), ElementsAre("Unmount sdd1", "Unmount sdd2", "PowerOff UsbDisk"));
}

TEST_F(EjectTest, MediumThatCannotBeEjectedStillCountsOnceUnmounted) {
  // Reader cannot be powered off, so no further call follows the failed eject, and the result is
  // still success.
  stand_in_->fail_eject(true);
  EXPECT_TRUE(eject_volume(tmp_ / "A001", stand_in_->bus()));
  EXPECT_THAT(actions(), ElementsAre("Unmount sdc1", "Eject Reader"));
}

TEST_F(EjectTest, BusyOrRefusedUnmountFailsAtOnceAndEjectsNothing) {
  stand_in_->busy("sdc1", 1);
  auto busy = eject_volume(tmp_ / "A001", stand_in_->bus());
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text, "the drive is in use - close anything using it and try again");
  EXPECT_THAT(actions(), ElementsAre("Unmount sdc1"));  // one attempt, no eject

  // This refusal is neither EBUSY nor EINVAL, so the service's own text is added in brackets.
  stand_in_->deny(true);
  auto denied = eject_volume(tmp_ / "A001", stand_in_->bus());
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().text, "could not open the drive (Not authorized)");
  EXPECT_THAT(stand_in_->mount_points("sdc1"), ElementsAre(mount("A001")));
}

TEST_F(EjectTest, SystemDriveAndItsOtherPartitionsAreRefusedUntouched) {
  // Three ways to reach the system drive: its root, another partition of the same drive, and a
  // folder that no mount but "/" holds.
  for (fs::path p : {fs::path("/"), tmp_ / "boot", tmp_.path()}) {
    auto r = eject_volume(p, stand_in_->bus());
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().text, "refusing to eject the system drive") << p;
  }
  // The refusal has to come before any unmount, not merely before the eject.
  EXPECT_THAT(actions(), IsEmpty());
}

TEST(Eject, PathChecksAndAMissingDiskService) {
  // Both texts are rejected before the bus is used, so the default bus does no harm here.
  EXPECT_EQ(eject_volume("").error().text, "no drive letter");
  EXPECT_EQ(eject_volume("./card").error().text, "not a drive letter");
  testing::TempDir tmp;
  platform::UdisksBus none{"unix:path=/nonexistent/kivo-bus"};
  // With no service to ask, this answer rests on st_dev alone, so the scratch folder has to lie on
  // the same filesystem as "/".
  EXPECT_EQ(eject_volume(tmp.path(), none).error().text, "refusing to eject the system drive");
  // /dev/null is a character device, so it is treated as an ordinary path, and /dev is normally a
  // filesystem apart from "/". That gets past the system drive check to the message about the
  // service.
  auto missing = eject_volume("/dev/null", none);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text,
            "could not open the drive - the system's disk service (udisks2) is not running, and "
            "Kivo ejects drives through it");
}

}  // namespace
}  // namespace kivo::volume

#include "platform/udisks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "testing/temp_dir.h"
#include "testing/udisks_stand_in.h"

namespace kivo::platform {
namespace {

using ::testing::ElementsAre;

class UdisksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(image_, "card bytes");
    stand_in_ = std::make_unique<testing::UdisksStandIn>(
        std::vector<testing::FakeBlock>{
            {"sdb1",
             "/dev/sdb1",
             {"/dev/disk/by-id/usb-Reader-0:0-part1"},
             "Reader",
             true,
             {"/media/u/A001"},
             image_.string()},
            {"sda2", "/dev/sda2", {}, "Internal", true, {"/"}, ""},
        },
        std::vector<testing::FakeDrive>{{"Reader", true, false}, {"Internal", false, false}});
    if (!stand_in_->running()) GTEST_SKIP() << stand_in_->why_not();
  }
  // Declaration order matters: image_ is built from tmp_, and stand_in_ is destroyed before the
  // folder that holds its image.
  testing::TempDir tmp_;
  std::filesystem::path image_ = tmp_ / "card.img";
  std::unique_ptr<testing::UdisksStandIn> stand_in_;
};

TEST_F(UdisksTest, StateListsBlocksDrivesAndMounts) {
  auto state = udisks_state(stand_in_->bus());
  ASSERT_TRUE(state) << state.error().text;
  ASSERT_EQ(state->blocks.size(), 2u);
  // Matches through the symlink list, whereas the lookup of /dev/sdb1 below matches the device
  // name. Both must give the same element, so pointers are compared.
  const UdisksBlock* card = find_block(*state, "/dev/disk/by-id/usb-Reader-0:0-part1");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->device, "/dev/sdb1");
  EXPECT_EQ(card->drive, "/org/freedesktop/UDisks2/drives/Reader");
  EXPECT_THAT(card->mount_points, ElementsAre("/media/u/A001"));
  EXPECT_EQ(find_block(*state, "/dev/sdb1"), card);
  EXPECT_EQ(find_block(*state, "/dev/sdc1"), nullptr);
  const UdisksDrive* reader = find_drive(*state, card->drive);
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(reader->ejectable);
  EXPECT_FALSE(reader->can_power_off);
}

TEST_F(UdisksTest, ServiceAnswersMapToErrnoValues) {
  const std::string card = "/org/freedesktop/UDisks2/block_devices/sdb1";
  // One refusal is queued: the first unmount fails as busy, the second succeeds, and the third
  // finds nothing mounted.
  stand_in_->busy("sdb1", 1);
  auto busy = udisks_unmount(stand_in_->bus(), card);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().os_code, EBUSY);
  EXPECT_EQ(busy.error().text, "target is busy");
  ASSERT_TRUE(udisks_unmount(stand_in_->bus(), card));
  EXPECT_TRUE(stand_in_->mount_points("sdb1").empty());
  auto again = udisks_unmount(stand_in_->bus(), card);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().os_code, EINVAL);  // not mounted
  stand_in_->deny(true);
  auto denied = udisks_open_device(stand_in_->bus(), card, true, false);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().os_code, EACCES);
  // A refusal comes from a service that answered, so it must not look like a missing one.
  EXPECT_FALSE(is_udisks_missing(denied.error()));
}

TEST_F(UdisksTest, OpenDevicePassesADescriptorBack) {
  auto dev = udisks_open_device(stand_in_->bus(), "/org/freedesktop/UDisks2/block_devices/sdb1",
                                false, false);
  ASSERT_TRUE(dev) << dev.error().text;
  std::byte buf[32];
  // The image holds the 10 bytes "card bytes". Reading 32 from offset 5 meets the end after 5, so
  // the short count is tested too.
  auto n = dev->read_at(5, buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), *n), "bytes");
}

TEST(Udisks, UnreachableServiceIsReportedAsMissing) {
  // The socket does not exist, so connect() fails before any call is sent.
  auto state = udisks_state({"unix:path=/nonexistent/kivo-bus"});
  ASSERT_FALSE(state);
  EXPECT_TRUE(is_udisks_missing(state.error()));
  EXPECT_NE(state.error().text.find("udisks2 is not available"), std::string::npos);
}

}  // namespace
}  // namespace kivo::platform

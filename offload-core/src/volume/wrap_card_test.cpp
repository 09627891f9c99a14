#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "testing/command.h"
#include "testing/temp_dir.h"
#include "testing/udisks_stand_in.h"
#include "volume/wrap.h"
#include "volume/wrap_backup.h"

namespace kivo::volume {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// A card as the drive list shows it, with its volume device an image file.
class WrapCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // make_image answers with an empty string on success and otherwise with the reason, which
    // becomes the skip message.
    std::string made = testing::make_image(image_, testing::ImageKind::kExfat, "A001", "", 8);
    if (!made.empty()) GTEST_SKIP() << "needs mkfs.exfat: " << made;
    original_ = testing::read_file(image_);
    // This folder is not a view of the image, so what a test creates below it does not change
    // image_.
    fs::create_directories(mount_ / "DCIM");
    place_.backup_dir = tmp_ / "data" / kWrapBackupFolder;
    place_.unmount_pause = std::chrono::milliseconds(1);
  }
  VolumeEntry card(VolumeKind kind, bool removable, bool mounted = true) const {
    VolumeEntry r;
    // An unmounted card has no mount folder to show, so its device path stands in for root and
    // letter, and the tests name it by image_.
    r.root = r.letter = mounted ? mount_.string() : image_.string();
    r.device = image_.string();
    r.mounted = mounted;
    r.kind = kind;
    r.removable = removable;
    r.ejectable = true;
    r.bus = kind == VolumeKind::kSd ? "SD" : "USB";
    return r;
  }
  std::unique_ptr<testing::UdisksStandIn> stand_in() {
    auto s = std::make_unique<testing::UdisksStandIn>(
        std::vector<testing::FakeBlock>{
            {"card", image_.string(), {}, "Reader", true, {mount_.string()}, image_.string()}},
        std::vector<testing::FakeDrive>{{"Reader", true, false}});
    if (s->running()) place_.bus = s->bus();
    return s;
  }

  testing::TempDir tmp_;
  fs::path image_ = tmp_ / "card.img";
  fs::path mount_ = tmp_ / "media" / "A001";
  std::string original_;
  WrapPlace place_;
};

TEST_F(WrapCardTest, MountedCardIsUnmountedThenWrappedAndAnsweredByItsDevice) {
  auto udisks = stand_in();
  if (!udisks->running()) GTEST_SKIP() << udisks->why_not();
  auto wrapped = flip_card_start_in(mount_ / "DCIM", false, place_, {card(VolumeKind::kSd, true)});
  ASSERT_TRUE(wrapped) << wrapped.error().text;
  EXPECT_TRUE(wrapped->wrapped);
  EXPECT_EQ(wrapped->device, image_);  // the handle for the unwrap: the mount is gone
  // ElementsAre fixes the order and allows no further call: one look at the objects, one unmount,
  // and no mount again after the write.
  EXPECT_THAT(udisks->calls(), ElementsAre("GetManagedObjects UDisks2", "Unmount card"));
  EXPECT_EQ(wrap_state(image_), WrapState::kWrapped);

  // The unwrap finds the card by its device, as the drive list shows an unmounted card.
  auto restored =
      flip_card_start_in(image_, false, place_, {card(VolumeKind::kUsb, true, /*mounted=*/false)});
  ASSERT_TRUE(restored) << restored.error().text;
  EXPECT_EQ(testing::read_file(image_), original_);
}

TEST_F(WrapCardTest, CardThatStaysBusyIsTriedTenTimesThenLeftAlone) {
  auto udisks = stand_in();
  if (!udisks->running()) GTEST_SKIP() << udisks->why_not();
  // Far more than the ten tries, so the count below shows where the flip gives up and not when the
  // card came free.
  udisks->busy("card", 100);
  auto r = flip_card_start_in(mount_, false, place_, {card(VolumeKind::kSd, true)});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text, ::testing::StartsWith("Could not get exclusive access to the card"));
  auto calls = udisks->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Unmount card"), 10);
  EXPECT_EQ(testing::read_file(image_), original_);
}

TEST_F(WrapCardTest, OnlyEjectableDrivesAreEverWritten) {
  auto udisks = stand_in();
  VolumeEntry internal = card(VolumeKind::kDrive, false);
  internal.bus = "SATA";
  // card() sets ejectable, so it has to be cleared here: the USB reader tested further down has
  // the same kind and removable flag, stays ejectable, and is accepted.
  internal.ejectable = false;
  VolumeEntry system = card(VolumeKind::kSd, true);
  system.is_system = true;
  VolumeEntry no_device = card(VolumeKind::kSd, true);
  no_device.device.clear();
  // Each row fails for its own reason: not ejectable, the system volume, no device to write to.
  // Being a removable SD card does not save the last two.
  for (const VolumeEntry& row : {internal, system, no_device}) {
    auto r = flip_card_start_in(mount_, false, place_, {row});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text,
              "this drive is not removable media - fake format only ever touches an ejectable "
              "card");
  }
  // A card that holds backups is where footage was copied to.
  fs::create_directories(mount_ / "Client/Day1/A001/_verification");
  auto backup = flip_card_start_in(mount_, false, place_, {card(VolumeKind::kSd, true)});
  ASSERT_FALSE(backup);
  EXPECT_THAT(backup.error().text, ::testing::HasSubstr("holds backups"));
  EXPECT_EQ(testing::read_file(image_), original_);
  if (udisks->running()) {
    // The refusal has to come before the unmount, or a drive that will not be written would still
    // lose its mount.
    for (const auto& c : udisks->calls()) EXPECT_FALSE(c.starts_with("Unmount")) << c;
  }
}

TEST_F(WrapCardTest, CardReaderThatReportsFixedMediaIsWrapped) {
  // A CFexpress reader on USB: the drive list calls it a fixed USB disk, and ejectable.
  VolumeEntry reader = card(VolumeKind::kDrive, false, /*mounted=*/false);
  auto wrapped = flip_card_start_in(image_, false, place_, {reader});
  ASSERT_TRUE(wrapped) << wrapped.error().text;
  EXPECT_TRUE(wrapped->wrapped);
  EXPECT_EQ(wrap_state(image_), WrapState::kWrapped);
}

TEST(WrapFailures, WriteFailuresNameTheError) {
  EXPECT_EQ(wrap_write_failure(EIO).text, "could not write to the card (error 5, EIO)");
  EXPECT_EQ(wrap_write_failure(ENOSPC).text, "could not write to the card (error 28, ENOSPC)");
  EXPECT_EQ(wrap_write_failure(EROFS).text,
            "the card is write-protected - check the lock switch on the card or its adapter "
            "(error 30, EROFS)");
  EXPECT_EQ(wrap_write_failure(EACCES).text,
            "Linux refused the write: marking a card needs administrator rights (error 13, "
            "EACCES)");
}

TEST_F(WrapCardTest, PathsThatNameNoCard) {
  std::vector<VolumeEntry> rows = {card(VolumeKind::kSd, true)};
  EXPECT_EQ(flip_card_start_in("", false, place_, rows).error().text, "no drive letter");
  EXPECT_EQ(flip_card_start_in("media/A001", false, place_, rows).error().text,
            "not a drive letter");
  // A0012 begins with the mount's own name, A001, so a plain text prefix match would take it for
  // the card. The match has to end at a path separator.
  EXPECT_EQ(flip_card_start_in(tmp_ / "media" / "A0012", false, place_, rows).error().text,
            "could not identify the card as a removable drive");
}

}  // namespace
}  // namespace kivo::volume

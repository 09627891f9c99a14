/*
 * Checks the hide keys, the hiding rule and the camera cache directly, then the whole tray against
 * a recorded card. The RecordedDrives tests are built only with KIVO_TEST_HOOKS and are skipped
 * when the card could not be made. They go through the same calls as the program, so they share
 * its camera cache, and those that need a first reading clear it beforehand.
 */
#include "main/drive_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "main/camera_detect.h"
#include "main/hide_key.h"
#include "main/wrap_log.h"
#include "testing/env.h"
#include "testing/temp_dir.h"
#ifdef KIVO_TEST_HOOKS
#include "main/recorded_card_test_support.h"
#endif

namespace kivo::main {
namespace {

namespace fs = std::filesystem;

// Leading zeros are dropped, and a serial of 0 is still a serial: only a missing one falls back to
// the path.
TEST(HideKey, SerialInHexElseThePath) {
  EXPECT_EQ(hide_key_of(0x0012ABCD, "/media/u/CARD"), "vol:12abcd");
  EXPECT_EQ(hide_key_of(0, "/media/u/CARD"), "vol:0");
  EXPECT_EQ(hide_key_of(std::nullopt, "/mnt/nas"), "path:/mnt/nas");
}

// One disk is hidden by its path key; copies of it that differ only in a card mark must stay
// visible under the same key.
TEST(DriveNotHidden, CardsAreNeverHiddenAndKeysCompareExactly) {
  DriveInfo disk;
  disk.path = "/nowhere-disk";
  disk.kind = "drive";
  EXPECT_TRUE(drive_not_hidden({}, disk));
  EXPECT_FALSE(drive_not_hidden({"path:/nowhere-disk"}, disk));
  // One key differs in case, the other by a trailing space; neither may match.
  EXPECT_TRUE(drive_not_hidden({"PATH:/nowhere-disk", "path:/nowhere-disk "}, disk));
  DriveInfo sd = disk, camera = disk, wrapped = disk;
  sd.kind = "sd";
  camera.camera = "Canon EOS R5";
  wrapped.wrapped = true;
  for (const DriveInfo& card : {sd, camera, wrapped}) {
    EXPECT_TRUE(drive_not_hidden({"path:/nowhere-disk"}, card));
  }
}

TEST(CameraCache, KeysDropTrailingSeparatorsAndPruneKeepsTheGivenOnes) {
  EXPECT_EQ(camera_cache_key("/media/u/CARD//"), "/media/u/CARD");
  // The root consists of nothing but a separator, so its key is the empty text.
  EXPECT_EQ(camera_cache_key("/"), "");
  store_camera_cache_entry("/a", {});
  store_camera_cache_entry("/b", {});
  prune_camera_cache({"/b"});
  EXPECT_FALSE(camera_cache_entry("/a"));
  EXPECT_TRUE(camera_cache_entry("/b"));
  // An empty set keeps nothing, so this empties the cache.
  prune_camera_cache({});
  EXPECT_FALSE(camera_cache_entry("/b"));
}

#ifdef KIVO_TEST_HOOKS

// Gives each test its own card and its own LOCALAPPDATA folder. The member order matters: data_
// takes its value from home_, so home_ must be built first and is destroyed after it.
class RecordedDrives : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves SetUp at once, before a folder is created under a mount point that may not
    // exist, and the test body does not run.
    if (!card_.not_made().empty()) GTEST_SKIP() << card_.not_made();
    fs::create_directories(card_.mount_point() / "DCIM/100CANON");
  }
  // The pointer leads into the given list and is valid only while that list lives, so callers keep
  // the list in a variable.
  const DriveInfo* find(const std::vector<DriveInfo>& list, const std::string& path) {
    for (const auto& d : list) {
      if (d.path == path) return &d;
    }
    return nullptr;
  }
  kivo::testing::TempDir home_;
  kivo::testing::ScopedEnv data_{"LOCALAPPDATA", home_.path().string()};
  testing::RecordedCard card_;
};

// Follows one card through three listings: plugged in, with its key and the system disk's key
// hidden, and pulled from its mount point.
TEST_F(RecordedDrives, CardRowFromItsImageAndThePullOfIt) {
  auto list = drives_work();
  const DriveInfo* card = find(list, card_.mount_point().string());
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->letter, card->path);
  EXPECT_EQ(card->label, "LABEL");
  EXPECT_EQ(card->bus, "USB");
  EXPECT_TRUE(card->kind == "usb" || card->kind == "sd") << card->kind;
  // The decimal form of 0x1234abcd, the same serial that the hide key below holds in hexadecimal.
  EXPECT_EQ(card->serial, "305441741");
  EXPECT_TRUE(card->removable);
  EXPECT_TRUE(card->ejectable);
  EXPECT_FALSE(card->internal);
  EXPECT_FALSE(card->wrapped);
  EXPECT_GT(card->total_bytes, 0u);
  const DriveInfo* system = find(list, "/");
  ASSERT_NE(system, nullptr);
  EXPECT_TRUE(system->internal);
  EXPECT_EQ(system->kind, "drive");
  // drive_entry reads a serial only for card-like volumes and those with a camera signature, so
  // the system disk has none.
  EXPECT_FALSE(system->serial);

  // A hidden system disk goes; a hidden card stays.
  ASSERT_EQ(hide_key("/"), "path:/");
  ASSERT_EQ(hide_key(card_.mount_point().string()), "vol:1234abcd");
  camera::CameraRegistry registry;
  volume::VolumeEntry root_row;
  root_row.root = root_row.letter = "/";
  // Must not be zero: a row without a size that cannot be ejected is dropped before the hiding
  // rule is reached, and the next check would pass for the wrong reason.
  root_row.total_bytes = 100;
  root_row.is_system = true;
  EXPECT_FALSE(drive_entry(root_row, registry, {"path:/"}));
  EXPECT_TRUE(drive_entry(root_row, registry, {"path:/ "}));
  // Both keys match their drives, yet only the system disk goes.
  auto hidden = build_drive_list(volume::list_drives(), registry, {"vol:1234abcd", "path:/"});
  EXPECT_NE(find(hidden, card_.mount_point().string()), nullptr);
  EXPECT_EQ(find(hidden, "/"), nullptr);

  card_.plug(false);
  auto pulled = drives_work();
  EXPECT_EQ(find(pulled, card_.mount_point().string()), nullptr);
  // Without a mount the row is found under the device's path instead of the mount point. It has no
  // size but stays in the list because it can be ejected.
  const DriveInfo* device = find(pulled, card_.device_link().string());
  ASSERT_NE(device, nullptr);  // the reader still holds a card, now without a mount
  EXPECT_FALSE(device->wrapped);
  EXPECT_EQ(device->total_bytes, 0u);
}

// The same listing runs twice on a readable card: while the WrapInFlight object lives the marker
// must survive, and once its scope ends the next listing removes it.
TEST_F(RecordedDrives, MarkerStaysWhileItsWrapIsWritten) {
  const fs::path marker = card_.mount_point() / ".kivo-wrap.json";
  kivo::testing::write_file(marker, "{}\n");
  {
    WrapInFlight wrapping(card_.mount_point().string());
    (void)drives_work();
    EXPECT_TRUE(fs::exists(marker));
  }
  (void)drives_work();
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(RecordedDrives, ModelReadFromTheCardIsNotedOnceAndNamesTheTrayEntry) {
  // Without this an answer left by an earlier test at the same mount point could be returned and
  // the file written below never read.
  clear_camera_cache();
  kivo::testing::write_file(
      card_.mount_point() / "PRIVATE/M4ROOT/MEDIAPRO.XML",
      "<?xml version=\"1.0\"?><MediaProfile><Properties><System/></Properties><Device "
      "manufacturer=\"Sony\" modelName=\"ILCE-7M4\" serialNo=\"1\"/></MediaProfile>");
  CameraIdentity first = detect_camera_work(card_.mount_point().string());
  EXPECT_EQ(first.model_code, "ILCE-7M4");
  EXPECT_EQ(first.identity, "ILCE-7M4");
  (void)detect_camera_work(card_.mount_point().string());  // from the cache: not noted again
  clear_camera_cache();
  (void)detect_camera_work(card_.mount_point().string());  // afresh: offered, already listed
  std::string seen = kivo::testing::read_file(home_.path() / "brenmo-offload" / "seen-cameras.tsv");
  // One line per model: three detections, two of them with an empty cache, must leave a single
  // entry.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), 1) << seen;
  EXPECT_TRUE(seen.starts_with("ILCE-7M4\t")) << seen;

  auto list = drives_work();
  const DriveInfo* card = find(list, card_.mount_point().string());
  ASSERT_NE(card, nullptr);
  // The card structure found by the detection forces this kind, whatever the reader reports.
  EXPECT_EQ(card->kind, "sd");
  EXPECT_EQ(card->camera, first.label);
}

// A card that names no model is identified by its volume serial, padded to 16 digits, unlike the
// hide key, which has no padding.
TEST_F(RecordedDrives, VolumeRootWithoutModelIsKeyedOnItsSerial) {
  clear_camera_cache();
  // The trailing separators must not keep the path from being taken as the volume's root.
  CameraIdentity root = detect_camera_work(card_.mount_point().string() + "//");
  EXPECT_EQ(root.identity, "vsn:000000001234abcd");
  EXPECT_TRUE(root.needs_registration);
  CameraIdentity inside = detect_camera_work((card_.mount_point() / "DCIM").string());
  // A folder within the volume does not get the serial as its identity; only the root does.
  EXPECT_FALSE(inside.identity);

  camera::CameraRegistry registry;
  // A name registered under the serial identity becomes the label and ends the need to register.
  registry.names["vsn:000000001234abcd"] = "B camera";
  DetectedCamera named = recognise_card_camera(card_.mount_point().string(), registry);
  EXPECT_EQ(named.guess.label, "B camera");
  EXPECT_FALSE(named.guess.needs_registration);
  EXPECT_TRUE(named.guess.note.ends_with(" (named by you, keyed on the volume serial)"));
}

#endif

}  // namespace
}  // namespace kivo::main

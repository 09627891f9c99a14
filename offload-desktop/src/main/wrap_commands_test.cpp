#include "main/wrap_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "main/run_registry.h"
#include "testing/command.h"
#include "testing/env.h"
#include "testing/temp_dir.h"
#include "testing/udisks_stand_in.h"
#ifdef KIVO_TEST_HOOKS
#include "main/drive_list.h"
#include "main/recorded_card_test_support.h"
#endif

namespace kivo::main {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(BlackboxMarker, EightLinesWithTheCountsInFull) {
  EXPECT_EQ(blackbox_marker_text(1767225600, "edit\"bay\\2", 12, 5'000'000'000),
            "{\n"
            "  \"kind\": \"not-backed-up\",\n"
            "  \"wrapped_at_epoch\": 1767225600,\n"
            "  \"machine\": \"edit\\\"bay\\\\2\",\n"
            "  \"clip_files\": 12,\n"
            "  \"total_bytes\": 5000000000,\n"
            "  \"note\": \"This card was wrapped by Kivo without a backup: the footage on it was "
            "not offloaded by Kivo. Unwrap in Kivo restores the card unchanged.\"\n"
            "}\n");
}

#ifdef KIVO_TEST_HOOKS

// The log's lines without their time.
std::vector<std::string> log_lines(const fs::path& data) {
  std::vector<std::string> out;
  std::istringstream in(kivo::testing::read_file(data / "brenmo-offload" / "wrap.log"));
  for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
  return out;
}

const DriveInfo* drive(const std::vector<DriveInfo>& list, const std::string& path) {
  for (const auto& d : list) {
    if (d.path == path) return &d;
  }
  return nullptr;
}

class WrapWorkTest : public ::testing::TestWithParam<kivo::testing::ImageKind> {
 protected:
  void SetUp() override {
    if (!card_.not_made().empty()) GTEST_SKIP() << card_.not_made();
    udisks_ = std::make_unique<kivo::testing::UdisksStandIn>(
        std::vector<kivo::testing::FakeBlock>{{"card",
                                               card_.image().string(),
                                               {card_.device_link().string()},
                                               "Reader",
                                               true,
                                               {mount()},
                                               card_.image().string()}},
        std::vector<kivo::testing::FakeDrive>{{"Reader", true, false}});
    if (!udisks_->running()) GTEST_SKIP() << udisks_->why_not();
    place_ = default_wrap_place();
    place_.bus = udisks_->bus();
    place_.unmount_pause = std::chrono::milliseconds(1);
  }
  std::string mount() const { return card_.mount_point().string(); }
  std::string handle() const { return card_.device_link().string(); }

  kivo::testing::TempDir home_;
  kivo::testing::ScopedEnv data_{"LOCALAPPDATA", home_.path().string()};
  testing::RecordedCard card_{GetParam()};
  std::unique_ptr<kivo::testing::UdisksStandIn> udisks_;
  volume::WrapPlace place_;
};

TEST_P(WrapWorkTest, WrapRefuseUnwrapByTheDeviceHandle) {
  const std::string original = kivo::testing::read_file(card_.image());
  const std::string img = kivo::testing::shell_quote(card_.image().string());
  const std::string uuid = kivo::testing::command_output("blkid -o value -s UUID " + img);
  ASSERT_FALSE(uuid.empty());
  auto wrapped = wrap_card_work(mount(), false, place_);
  ASSERT_TRUE(wrapped) << wrapped.error().text;
  EXPECT_EQ(*wrapped, handle());  // the mount point is gone after a wrap
  EXPECT_EQ(volume::wrap_state(card_.image()), volume::WrapState::kWrapped);
  card_.plug(false);

  // A wrap of a wrapped card must never unwrap it.
  const std::string wrapped_bytes = kivo::testing::read_file(card_.image());
  auto again = wrap_card_work(handle(), false, place_);
  ASSERT_FALSE(again);
  EXPECT_EQ(kivo::testing::read_file(card_.image()), wrapped_bytes);

  // The drive list shows the unmounted card under its device name.
  auto list = drives_work();
  const DriveInfo* d = drive(list, handle());
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->wrapped);
  EXPECT_FALSE(d->wrapped_nb);
  EXPECT_EQ(d->total_bytes, 0u);
  EXPECT_FALSE(d->serial);

  ASSERT_TRUE(unwrap_card_work(handle(), place_));
  EXPECT_EQ(kivo::testing::read_file(card_.image()), original);
  auto readable = unwrap_card_work(handle(), place_);
  ASSERT_FALSE(readable);

  EXPECT_EQ(kivo::testing::command_output("blkid -o value -s LABEL " + img), "LABEL");
  EXPECT_EQ(kivo::testing::command_output("blkid -o value -s UUID " + img), uuid);
  const char* fsck =
      GetParam() == kivo::testing::ImageKind::kFat32 ? "fsck.vfat -n " : "fsck.exfat -n ";
  auto checked = kivo::testing::run_command(fsck + img);
  EXPECT_EQ(checked.exit_code, 0) << checked.output;

  EXPECT_THAT(
      log_lines(home_.path()),
      ElementsAre("wrap requested: " + mount() + " (no_backup=false)", "wrapped: " + mount(),
                  "wrap requested: " + handle() + " (no_backup=false)",
                  "wrap refused: " + handle() + ": " + again.error().text,
                  "unwrap requested: " + handle(), "unwrapped: " + handle(),
                  "unwrap requested: " + handle(),
                  "unwrap refused: " + handle() + ": " + readable.error().text));
}

TEST_P(WrapWorkTest, WrapWithoutBackupLeavesItsMarkerUntilTheCardReadsNormally) {
  auto wrapped = wrap_without_backup(mount(), 12, 5'000'000'000, place_);
  ASSERT_TRUE(wrapped) << wrapped.error().text;
  EXPECT_EQ(volume::wrap_state(card_.image()), volume::WrapState::kWrappedNoBackup);
  const fs::path marker = card_.mount_point() / ".kivo-wrap.json";
  std::string text = kivo::testing::read_file(marker);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
  EXPECT_THAT(text,
              ::testing::HasSubstr("\n  \"clip_files\": 12,\n  \"total_bytes\": 5000000000,\n"));

  card_.plug(false);
  const DriveInfo* d = nullptr;
  auto list = drives_work();
  ASSERT_NE(d = drive(list, handle()), nullptr);
  EXPECT_TRUE(d->wrapped_nb);

  ASSERT_TRUE(unwrap_card_work(*wrapped, place_));
  card_.plug(true);
  EXPECT_TRUE(fs::exists(marker));
  (void)drives_work();  // the card reads normally again: its marker goes
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_THAT(log_lines(home_.path()),
              ElementsAre("wrap requested: " + mount() + " (no_backup=true)", "wrapped: " + mount(),
                          "unwrap requested: " + handle(), "unwrapped: " + handle(),
                          "black box marker removed from " + mount() +
                              " (the card is readable and not wrapped)"));
}

TEST_P(WrapWorkTest, RefusedWrapWithoutBackupTakesItsMarkerAway) {
  udisks_->busy("card", 100);
  auto r = wrap_without_backup(mount(), 1, 2, place_);
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(card_.mount_point() / ".kivo-wrap.json"));
  EXPECT_EQ(volume::wrap_state(card_.image()), volume::WrapState::kReadable);
}

INSTANTIATE_TEST_SUITE_P(FatAndExfat, WrapWorkTest,
                         ::testing::Values(kivo::testing::ImageKind::kFat32,
                                           kivo::testing::ImageKind::kExfat));

#endif

// A card reader and the internal disk that holds "/", on the disk service's stand-in.
class EjectWorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "A001/DCIM");
    udisks_ = std::make_unique<kivo::testing::UdisksStandIn>(
        std::vector<kivo::testing::FakeBlock>{
            {"sdc1", "/dev/sdc1", {}, "Reader", true, {(tmp_ / "A001").string()}, ""},
            {"sda1", "/dev/sda1", {}, "Internal", true, {"/"}, ""}},
        std::vector<kivo::testing::FakeDrive>{{"Reader", true, false}, {"Internal", false, false}});
    if (!udisks_->running()) GTEST_SKIP() << udisks_->why_not();
  }
  Status eject(const fs::path& p) {
    return eject_drive_work(p.string(), udisks_->bus(), volume::live_view());
  }
  kivo::testing::TempDir tmp_;
  std::unique_ptr<kivo::testing::UdisksStandIn> udisks_;
};

TEST_F(EjectWorkTest, RunsSystemDriveBusyAndDone) {
  ASSERT_TRUE(
      run_registry().register_run({"eject-run", (tmp_ / "A001/DCIM").string(), {"/elsewhere"}}));
  auto in_use = eject(tmp_ / "A001");
  ASSERT_FALSE(in_use);
  EXPECT_EQ(in_use.error().text, "this drive is in use by an offload - stop it first");
  run_registry().unregister_run("eject-run");

  auto system = eject("/");
  ASSERT_FALSE(system);
  EXPECT_EQ(system.error().text, "refusing to eject the system drive");

  udisks_->busy("sdc1", 1);
  auto busy = eject(tmp_ / "A001");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text, "the drive is in use - close anything using it and try again");

  EXPECT_TRUE(eject(tmp_ / "A001"));
  std::vector<std::string> actions;
  for (const auto& c : udisks_->calls()) {
    if (!c.starts_with("GetManagedObjects")) actions.push_back(c);
  }
  EXPECT_THAT(actions, ElementsAreArray({"Unmount sdc1", "Unmount sdc1", "Eject Reader"}));
}

}  // namespace
}  // namespace kivo::main

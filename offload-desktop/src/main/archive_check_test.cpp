#include "main/archive_check.h"

#include <gtest/gtest.h>

#include <thread>

#include "card/offload.h"
#include "layout/layout.h"
#include "main/commands.h"
#include "main/run_registry.h"
#include "main/run_test_support.h"
#include "testing/fault_fs.h"
#include "testing/temp_dir.h"

namespace kivo::main {
namespace {

namespace fs = std::filesystem;
using kivo::testing::TempDir;
using kivo::testing::write_file;
using main::testing::RecordingApp;

// A card offloaded to one destination; answers the card folder there.
fs::path offloaded_card(const TempDir& tmp) {
  write_file(tmp / "card/A/one.mov", std::string(4096, '1'));
  write_file(tmp / "card/A/two.mov", std::string(4096, '2'));
  write_file(tmp / "card/B/three.wav", std::string(4096, '3'));
  fs::create_directories(tmp / "dest");
  card::OffloadSettings settings;
  settings.card = "A001";
  settings.camera = "Cam";
  settings.date = "2024-05-01";
  settings.layout = *layout::parse_layout("{card}");
  auto out = card::offload_card(tmp / "card", {tmp / "dest"}, settings, {}, kivo::new_stop_flag(),
                                kivo::new_pause_flag(), {});
  EXPECT_TRUE(out) << out.error().text;
  return tmp / "dest/A001";
}

TEST(CheckArchive, FindsTheManifestFromThreePicks) {
  TempDir tmp;
  fs::path card = offloaded_card(tmp);
  const fs::path manifest = card / "_verification/manifest.mhl";
  for (const fs::path& pick : {card, card / "_verification", manifest}) {
    SCOPED_TRACE(pick);
    EXPECT_EQ(find_manifest(pick), manifest);
    auto check = check_archive_work(pick, nullptr);
    ASSERT_TRUE(check) << check.error().text;
    EXPECT_EQ(check->total, 3u);
    EXPECT_EQ(check->verified, 3u);
  }
  archive_stop().store(true);
  auto none = check_archive_work(tmp / "card", nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, kNoManifest);
  EXPECT_TRUE(archive_stop().load());  // left as it was
  archive_stop().store(false);
}

TEST(CheckArchive, OneReCheckAtATimeAndAStopBetweenFiles) {
  TempDir tmp;
  fs::path card = offloaded_card(tmp);
  kivo::testing::FaultFs faults;
  faults.block_read_back(card / "A/one.mov");
  auto app = std::make_shared<RecordingApp>();
  std::optional<Result<ManifestCheck>> first;
  std::thread run([&] { first = check_archive_work(card, app, faults); });
  for (int i = 0; i < 2000 && faults.blocked() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (faults.blocked() != 1) {
    faults.release();
    run.join();
    FAIL() << "the re-check never reached the first file";
  }
  EXPECT_TRUE(archive_check_running());

  // The cancel is for the running re-check; a second one is refused and leaves it in place.
  Call c{"cancel_archive_check", Json::object(), "main", app,
         std::make_shared<main::testing::RecordingReply>(app)};
  ASSERT_TRUE(invoke_handler(std::move(c)));
  auto second = check_archive_work(card, app);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, "an archive check is already running");
  EXPECT_TRUE(archive_stop().load());

  faults.release();
  run.join();
  ASSERT_TRUE(first && !*first);
  EXPECT_EQ(first->error().text, "[stopped] archive check stopped - nothing was changed");
  EXPECT_FALSE(archive_check_running());
  std::vector<std::string> events;
  for (const auto& e : app->log()) {
    if (e.name == "archive-progress") events.push_back(e.payload);
  }
  EXPECT_EQ(events, (std::vector<std::string>{R"({"done":0,"file":"A/one.mov","total":3})"}));

  // The next re-check starts with the switch cleared.
  auto again = check_archive_work(card, app);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->verified, 3u);
}

}  // namespace
}  // namespace kivo::main

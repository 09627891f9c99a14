/*
 * Tests the archive re-check against cards that a real offload has written into a temporary
 * folder. They call the work function directly or go through the command handler with a recording
 * application, whose log and answer they then compare. The stop switch and the running slot belong
 * to the whole process, so a test that sets or takes one has to leave it clear for the next.
 */
#include "main/archive_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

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
  // Three files in two folders, which is where the totals of 3 in the tests come from. The layout
  // "{card}" with the card name A001 puts the copy into dest/A001.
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
    // The null handle shows that the check works without anyone to receive its events.
    auto check = check_archive_work(pick, nullptr, platform::default_file_system());
    ASSERT_TRUE(check) << check.error().text;
    EXPECT_EQ(check->total, 3u);
    EXPECT_EQ(check->verified, 3u);
  }
  // The source card holds no manifest. Setting the switch first shows that such a pick is refused
  // before the check clears it.
  archive_stop().store(true);
  auto none = check_archive_work(tmp / "card", nullptr, platform::default_file_system());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, kNoManifest);
  EXPECT_TRUE(archive_stop().load());  // left as it was
  archive_stop().store(false);
}

// Calls a command as the page does and answers (ok, payload).
std::pair<bool, std::string> call(const std::string& name, const std::string& args,
                                  const std::shared_ptr<RecordingApp>& app) {
  auto reply = std::make_shared<main::testing::RecordingReply>(app);
  Call c{name, Json::parse(args), "main", app, reply};
  EXPECT_TRUE(invoke_handler(std::move(c)));
  auto answer = app->answer();
  return answer ? std::pair(answer->ok, answer->payload) : std::pair(false, std::string("none"));
}

TEST(CheckArchive, OneReCheckAtATimeAndACancelEndsItInsideARead) {
  TempDir tmp;
  fs::path card = offloaded_card(tmp);
  auto faults = std::make_shared<kivo::testing::FaultFs>();
  faults->block_read_back(card / "A/one.mov");  // a read that never returns by itself
  auto app = std::make_shared<RecordingApp>();
  std::optional<Result<ManifestCheck>> first;
  std::thread run([&] { first = check_archive_work(card, app, faults); });
  // Waits up to 2000 times 5 ms, about 10 seconds, for the first check to be inside its read; only
  // then is it certain that the slot is taken.
  for (int i = 0; i < 2000 && faults->blocked() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (faults->blocked() != 1) {
    // The read has to be released before the join, or the join could wait forever; returning
    // without a join would end the program, as the thread is still joinable.
    faults->release();
    run.join();
    FAIL() << "the re-check never reached the first file";
  }
  EXPECT_TRUE(archive_check_running());
  // Uses the ordinary file system, so the refusal can come only from the slot and not from the
  // blocked read.
  auto second = check_archive_work(card, app, platform::default_file_system());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, "an archive check is already running");

  // The cancel ends the check where it is, the read still blocked.
  auto cancel = std::make_shared<RecordingApp>();
  EXPECT_EQ(call("cancel_archive_check", "{}", cancel), std::pair(true, std::string("null")));
  run.join();
  // Both parts matter: the optional shows that the check returned, the inner result that it
  // returned an error.
  ASSERT_TRUE(first && !*first);
  EXPECT_EQ(first->error().text, "[stopped] archive check stopped - nothing was changed");
  EXPECT_FALSE(archive_check_running());
  std::vector<std::string> events;
  for (const auto& e : app->log()) {
    if (e.name == "archive-progress") events.push_back(e.payload);
  }
  // The one event announces the first file with nothing done yet. The cancelled check reports no
  // finished file and does not go on to the second.
  EXPECT_EQ(events, (std::vector<std::string>{R"({"done":0,"file":"A/one.mov","total":3})"}));

  // The next re-check starts with the switch cleared.
  auto later = std::make_shared<RecordingApp>();
  auto [ok, answer] = call("check_archive", Json{{"path", card.string()}}.dump(), later);
  EXPECT_TRUE(ok) << answer;
  EXPECT_NE(answer.find(R"("total":3,"verified":3)"), std::string::npos) << answer;
  // Frees the read that has been blocked since the first check, which the cancel left behind.
  faults->release();
}

TEST(CheckArchive, WhatIsNoRegularFileIsNeverOpened) {
  TempDir tmp;
  fs::path card = offloaded_card(tmp);
  // A FIFO would hold the open until a writer came; a device may act on being opened.
  fs::remove(card / "A/two.mov");
  ASSERT_EQ(::mkfifo((card / "A/two.mov").c_str(), 0644), 0);
  const bool device = fs::remove(card / "B/three.wav") &&
                      ::mknod((card / "B/three.wav").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
  auto app = std::make_shared<RecordingApp>();
  auto [ok, answer] = call("check_archive", Json{{"path", card.string()}}.dump(), app);
  ASSERT_TRUE(ok) << answer;
  auto check = Json::parse(answer);
  EXPECT_EQ(check["verified"], device ? 1 : 2);
  auto missing = std::vector<std::string>{"A/two.mov"};
  if (device) missing.push_back("B/three.wav");
  EXPECT_EQ(check["missing"], Json(missing));

  // A manifest that is a FIFO is a manifest that cannot be read.
  const fs::path manifest = card / "_verification/manifest.mhl";
  fs::remove(manifest);
  // find_manifest accepts the FIFO because it exists and is no directory, so the refusal comes
  // from reverify. Its text arrives without the "[stopped]" prefix, which is kept for interrupted
  // checks.
  ASSERT_EQ(::mkfifo(manifest.c_str(), 0644), 0);
  auto again = std::make_shared<RecordingApp>();
  EXPECT_EQ(call("check_archive", Json{{"path", card.string()}}.dump(), again),
            std::pair(false, std::string("Invalid argument (os error 22)")));
}

}  // namespace
}  // namespace kivo::main

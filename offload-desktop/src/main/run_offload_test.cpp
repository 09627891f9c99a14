/*
 * Tests a card run from the check of the expected card to the recorded log and history, with a
 * recorded mount table laid over real temporary folders. CardSystem supplies the machine, and
 * RunOffloadTest adds a private data folder and a partly filled request. Some tests call the work
 * function with the recorded view, others send JSON through the command handler. RecordingApp
 * keeps events and the answer in the order they came, so the tests can tell what happened first.
 * The run registry is shared by the whole process, so what one test leaves there is visible to the
 * next.
 */
#include "main/run_offload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/text.h"
#include "card/fingerprint.h"
#include "card_log/card_log.h"
#include "history/history.h"
#include "main/call_test_support.h"
#include "main/commands.h"
#include "main/run_registry.h"
#include "main/run_test_support.h"
#include "main/window_events.h"
#include "platform/disk_space.h"
#include "platform/mounts.h"
#include "testing/env.h"
#include "testing/temp_dir.h"

namespace kivo::main {
namespace {

namespace fs = std::filesystem;
using kivo::testing::ScopedEnv;
using kivo::testing::TempDir;
using kivo::testing::write_file;
using main::testing::RecordingApp;
using main::testing::RecordingReply;

// In decimal this is 439041101, the form in which the requests below send the serial.
constexpr std::uint32_t kCardSerial = 0x1A2B3C4D;  // the recorded volume ID "1A2B-3C4D"

// A recorded machine with two cards in real folders: "card" is a FAT card whose serial and label
// only udev's disk links tell (they point at a real block device node), "plain" a folder on a
// disk that tells nothing. The root filesystem is on a made-up device.
struct CardSystem {
  TempDir tmp;
  fs::path card, plain;
  volume::SystemView view;
  // Stays false when /dev/loop0 is no block device. The view then has no mounts, and the tests
  // that need the card's serial or label skip themselves.
  bool usable = false;

  CardSystem() {
    // Resolved first because the mount table compares as text: a symbolic link in the temporary
    // path would make the recorded mount point differ from the card's real path.
    card = fs::canonical(tmp.path()) / "card";
    plain = fs::canonical(tmp.path()) / "plain";
    fs::create_directories(card);
    fs::create_directories(plain);
    // The card's mount line takes its major:minor pair from this node, so the mount and the disk
    // links made below name the same device.
    struct stat st {};
    if (::stat("/dev/loop0", &st) != 0 || !S_ISBLK(st.st_mode)) return;
    const std::string dev =
        std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    // Mounts 40 and 41 name mount 1 as their parent, so a path outside both folders falls to the
    // root line. No disk link is made for 259:98, which leaves the plain folder without serial or
    // label.
    view.mounts = platform::parse_mountinfo(
        "1 0 259:99 / / rw,relatime - ext4 /dev/kivo-test-root rw\n"
        "40 1 " +
        dev + " / " + card.string() + " rw,nosuid,nodev - vfat /dev/kivo-test-card rw\n" +
        "41 1 259:98 / " + plain.string() + " rw,relatime - ext4 /dev/kivo-test-plain rw\n");
    view.mounts_known = true;
    // Left empty, so a lookup here finds nothing and the result does not depend on the drives of
    // the machine that runs the tests.
    view.sysfs = tmp / "sys";
    view.disk_links = tmp / "disk";
    fs::create_directories(view.sysfs);
    fs::create_directories(view.disk_links / "by-uuid");
    fs::create_directories(view.disk_links / "by-label");
    // The link's name carries the value and its target the device: 1A2B-3C4D is read as the serial
    // 0x1A2B3C4D.
    fs::create_symlink("/dev/loop0", view.disk_links / "by-uuid" / "1A2B-3C4D");
    fs::create_symlink("/dev/loop0", view.disk_links / "by-label" / "A7S_CARD");
    usable = true;
  }
};

// The table shows which test decides: the serial when both sides have a usable one, the name when
// the serial cannot be compared, and the listing when neither can. The size is compared even after
// the serial has matched.
TEST(CheckExpectedCard, CardTestsInOrder) {
  CardSystem sys;
  if (!sys.usable) GTEST_SKIP() << "needs a block device node for the disk links (/dev/loop0)";
  // The files go in before the fingerprints are taken, since a fingerprint is computed from what
  // the folder holds.
  write_file(sys.card / "DCIM/100MSDCF/DSC00001.JPG", "jpeg");
  write_file(sys.plain / "A001.mov", "mov");
  auto total = platform::disk_space(sys.card);
  ASSERT_TRUE(total);
  // This is the total of the file system under the temporary folder. The comparison is exact, so
  // size + 1 already counts as a different card.
  const std::uint64_t size = total->total;
  const std::string listing = *card::compute_card_fingerprint(sys.card);
  const std::string plain_listing = *card::compute_card_fingerprint(sys.plain);
  // Neither folder has this listing, so a case that passes with it proves that the listing was not
  // compared.
  const std::string other = "0123456789abcdef0123456789abcdef";
  using O = std::optional<std::string>;
  const O none;
  // An expectation reads serial, label, size, listing. " +439041101 " is trimmed and its plus sign
  // accepted, so it equals the card's serial. 99999999999999999999 is above the 64-bit maximum of
  // 18446744073709551615, so it counts as no serial and the name "x" is compared with A7S_CARD
  // instead.
  struct Case {
    const char* what;
    bool plain;
    ExpectCard expect;
    const char* differs;  // null: the check passes
  } cases[] = {
      {"serial matches, name is not tested", false, {"439041101", "OTHER", size, none}, nullptr},
      {"serial matches, size still tested", false, {"439041101", none, size + 1, none}, "size"},
      {"serial trimmed, plus sign", false, {" +439041101 ", none, 0, none}, nullptr},
      {"serial differs", false, {"439041102", "A7S_CARD", size, none}, "serial number"},
      {"serial of letters: name tested", false, {"abc", "OTHER", 0, none}, "name"},
      {"serial of letters: listing skipped", false, {"abc", "A7S_CARD", 0, other}, nullptr},
      {"serial that overflows is no number", false, {"99999999999999999999", "x", 0, none}, "name"},
      {"blank expected label", false, {none, "   ", 0, none}, nullptr},
      {"label compared trimmed", false, {none, " A7S_CARD ", 0, none}, nullptr},
      {"label compared by case", false, {none, "a7s_card", 0, none}, "name"},
      {"size 0 is unknown", false, {none, none, 0, none}, nullptr},
      {"blank serial: listing compared", false, {"  ", none, 0, other}, "what is on it"},
      {"listing matches", false, {none, none, 0, listing}, nullptr},
      {"listing untrimmed", false, {none, none, 0, " " + listing}, "what is on it"},
      {"no serial on the card: listing compared", true, {"123", "X", 0, other}, "what is on it"},
      {"no serial or label on the card", true, {"123", "X", 0, plain_listing}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = check_expected_card(sys.view, c.plain ? sys.plain : sys.card, c.expect);
    if (!c.differs) {
      EXPECT_TRUE(r) << r.error().text;
      continue;
    }
    // Asserted before the text is read, since a success has no error to look at. A failure here
    // ends the whole test, later cases included.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text,
              "this is not the card that was set up here: a different card is in the reader "
              "now (" +
                  std::string(c.differs) +
                  " differs). Nothing was copied. Put the right card back in, or set this one up "
                  "as a new card");
  }
  // This folder was never made. An expectation with nothing set still requires the card to be
  // there.
  auto gone = check_expected_card(sys.view, sys.tmp / "unplugged", ExpectCard{});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, "the card is not plugged in. Nothing was copied");

  // Pulled out, its empty mount folder left behind on the disk below: still not plugged in,
  // whichever card test would otherwise run.
  volume::SystemView pulled = sys.view;
  // With mount 40 taken out, the folder still exists but belongs to the root mount. Removing DCIM
  // then leaves it as empty as a mount folder whose card is out.
  std::erase_if(pulled.mounts, [&](const auto& m) { return m.mount_point == sys.card; });
  fs::remove_all(sys.card / "DCIM");
  // One expectation for the serial, one for name, size and listing, and one with nothing to
  // compare: the missing mount must be noticed ahead of them all.
  for (const ExpectCard& e : {ExpectCard{"439041101", none, 0, none},
                              ExpectCard{none, "A7S_CARD", size, listing}, ExpectCard{}}) {
    auto left = check_expected_card(pulled, sys.card, e);
    ASSERT_FALSE(left);
    EXPECT_EQ(left.error().text, "the card is not plugged in. Nothing was copied");
  }
}

// Feeds the list helpers a made-up outcome with three destinations where four were requested, so
// the last request lies beyond each of the outcome's lists.
TEST(RunOffloadParts, SummaryListsAndPushedDestinations) {
  card::CardOutcome out;
  // Two levels: with the project and card below, the card folder is Shoot/A001 and the session
  // folder is the level above the card, Shoot.
  out.settings.layout = *layout::parse_layout("{project}/{card}");
  out.settings.project = "Shoot";
  out.settings.card = "A001";
  out.destinations = {"/mnt/a", "/mnt/b", "/mnt/c"};
  out.card_folder = "Shoot/A001";
  out.status = {card::DestinationStatus::kVerified, card::DestinationStatus::kSkipped,
                card::DestinationStatus::kFailed};
  out.dropped = {false, false, true};
  // Shorter than the destination list on purpose of the check below: the entries for /mnt/c and
  // /mnt/d have no value here and must read as false.
  out.on_card_drive = {true, false};
  const std::vector<std::string> requested = {"/mnt/a", "/mnt/b", "/mnt/c", "/mnt/d"};
  auto list = summary_destinations(requested, out);
  ASSERT_EQ(list.size(), 4u);
  // The card's own drive, as the routine told it; beyond its list, not.
  EXPECT_EQ((std::vector<bool>{list[0].on_card_drive, list[1].on_card_drive, list[2].on_card_drive,
                               list[3].on_card_drive}),
            (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(list[0].status, "verified");
  EXPECT_EQ(list[0].card_dir, "/mnt/a/Shoot/A001");
  EXPECT_EQ(list[0].session_dir, "/mnt/a/Shoot");
  EXPECT_EQ(list[1].status, "skipped");
  // A skipped destination has no card folder and so drops out of history_folders. A failed one
  // keeps its folder and stays in that list.
  EXPECT_EQ(list[1].card_dir, std::nullopt);
  EXPECT_EQ(list[2].status, "failed");
  EXPECT_EQ(list[2].card_dir, "/mnt/c/Shoot/A001");
  EXPECT_EQ(list[3].status, "failed");  // nothing recorded for it
  EXPECT_EQ(list[3].card_dir, std::nullopt);
  EXPECT_EQ(history_folders(list),
            (std::vector<std::string>{"/mnt/a/Shoot/A001", "/mnt/c/Shoot/A001"}));
  // A dropped destination and a skipped one get no registry copy; beyond the dropped list
  // counts as not dropped.
  EXPECT_EQ(pushed_destinations(requested, out.status, out.dropped),
            (std::vector<std::string>{"/mnt/a"}));
  // /mnt/c is back although its status is failed: being dropped rules it out, failing alone does
  // not. /mnt/d has no status and stays out.
  EXPECT_EQ(pushed_destinations(requested, out.status, {}),
            (std::vector<std::string>{"/mnt/a", "/mnt/c"}));

  // A layout whose first level already names the card: the session folder is the destination.
  out.settings.layout = *layout::parse_layout("{card}");
  // Only the layout changed, while card_folder still says Shoot/A001. The session folder follows
  // the layout.
  EXPECT_EQ(summary_destinations({"/mnt/a"}, out)[0].session_dir, "/mnt/a");
}

// Gives each test its own card system and data folder. Members are built in the order they are
// declared, so the data folder exists before LOCALAPPDATA points at it, and they go in reverse, so
// the variable is released before the folder is removed.
class RunOffloadTest : public ::testing::Test {
 protected:
  CardSystem sys;
  TempDir data;
  ScopedEnv local{"LOCALAPPDATA", data.path().string()};
  // Given no value, so a setting on the machine that runs the tests does not steer where the
  // registry is written.
  ScopedEnv registry{"BRENMO_OFFLOAD_REGISTRY", std::nullopt};
  // Only builds the path and creates nothing. A test makes a destination present by creating the
  // folder and absent by leaving that out.
  fs::path dest(const char* name) { return fs::canonical(data.path()) / "dests" / name; }

  // Fills in the card, the names and a layout that together give the card folder Shoot/A001. The
  // destinations and the expected card are left for the test to set.
  OffloadReq request(const std::string& token) {
    OffloadReq r;
    r.token = token;
    r.source = sys.card.string();
    r.camera = "A7S III";
    r.card = "A001";
    r.project = "Shoot";
    r.date = "2024-05-01";
    r.layout = "{project}/{card}";
    r.contents = "full";
    return r;
  }
};

// A run with one absent and two present destinations, followed by a second run that copies only
// what the card log does not know yet. It needs the card's serial, because the log is found by it.
TEST_F(RunOffloadTest, RecordedCardLogNamesTheFirstVerifiedDestinationOnly) {
  if (!sys.usable) GTEST_SKIP() << "needs a block device node for the disk links (/dev/loop0)";
  write_file(sys.card / "PRIVATE/M4ROOT/CLIP/C0001.MP4", std::string(3000, 'v'));
  write_file(sys.card / "DCIM/100MSDCF/DSC00001.JPG", "jpeg");
  fs::create_directories(dest("one"));
  fs::create_directories(dest("two"));
  OffloadReq req = request("log-run");
  // The first is not plugged in: its folder is not there.
  req.destinations = {dest("gone").string(), dest("one").string(), dest("two").string()};
  req.expect_card = ExpectCard{"439041101", "A7S_CARD", 0, std::nullopt};

  auto app = std::make_shared<RecordingApp>();
  // Only the system view is recorded. The files are copied between real folders, so the checks
  // below can look at the disk.
  auto summary = run_offload_work(app, req, RunEnv{sys.view, {}});
  ASSERT_TRUE(summary) << summary.error().text;
  EXPECT_EQ(summary->total_files, 2u);
  EXPECT_EQ(summary->destinations[0].status, "skipped");
  EXPECT_EQ(summary->destinations[1].status, "verified");
  EXPECT_EQ(summary->destinations[2].status, "verified");
  EXPECT_EQ(summary->dest_verified, 2u);
  // The destination ahead of this one was skipped, so the summary's folder is that of "one".
  EXPECT_EQ(summary->card_dir, (dest("one") / "Shoot/A001").string());
  EXPECT_EQ(summary->media_files, 2u);

  auto log_path = card_log::card_log_path(kCardSerial);
  ASSERT_TRUE(log_path);
  // The name is the serial as sixteen lower-case hex digits: 0x1A2B3C4D padded with zeros gives
  // 000000001a2b3c4d.
  EXPECT_TRUE(log_path->string().ends_with("card-log/000000001a2b3c4d.tsv"));
  card_log::CardLog log;
  card_log::parse_card_log(kivo::testing::read_file(*log_path), log);
  ASSERT_EQ(log.size(), 2u);
  // A record holds just the destination folder's name, not its path, and "two" is not named
  // although it was verified as well.
  for (const auto& [path, rec] : log) EXPECT_EQ(rec.destination, "one") << path;

  auto history = history::read_history(0);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].safety, summary->safety);
  // The count is of requested destinations, so the skipped one makes it 3, while the folders are
  // the 2 that have a card folder.
  EXPECT_EQ(history[0].destinations, 3u);
  EXPECT_EQ(history[0].folders.size(), 2u);
  EXPECT_EQ(history[0].contents, "full");

  // The registry went to the local file and to the two destinations that took the copy.
  EXPECT_TRUE(fs::exists(data / "brenmo-offload/camera-registry.tsv"));
  EXPECT_TRUE(fs::exists(dest("one") / ".brenmo-offload/camera-registry.tsv"));
  // The registry copy must not bring an absent destination into being.
  EXPECT_FALSE(fs::exists(dest("gone")));

  // Only the new file, on a card the log now knows: the rest is "already there" (the card's own
  // log is left out but not counted), and the verdict stays the routine's.
  write_file(sys.card / "PRIVATE/M4ROOT/CLIP/C0002.MP4", std::string(2000, 'w'));
  write_file(sys.card / ".kivo-offload-log", "# Kivo offload log\n");
  // The card now holds three media files. The two in the log are filtered and C0002.MP4 is copied,
  // which gives total_files 1 and filtered 2. The expected card still fits although the contents
  // changed, because the serial decides and no listing was given.
  req.filter_known = true;
  auto topped = run_offload_work(app, req, RunEnv{sys.view, {}});
  ASSERT_TRUE(topped) << topped.error().text;
  EXPECT_EQ(topped->total_files, 1u);
  EXPECT_EQ(topped->filtered, 2u);
  EXPECT_EQ(topped->safety, summary->safety);
  // The second run adds its own history entry and does not replace the first.
  EXPECT_EQ(history::read_history(0).size(), 2u);
}

// Goes through the command, because the order of the events and the final answer can only be seen
// where both reach the same log.
TEST_F(RunOffloadTest, NoEventAfterTheAnswerAndEveryEventCarriesTheToken) {
  write_file(sys.card / "A/clip 1.mov", std::string(9 << 20, 'a'));
  write_file(sys.card / "B/clip 2.mov", "b");
  fs::create_directories(dest("one"));
  OffloadReq req = request("order-run");
  req.destinations = {dest("one").string()};

  auto app = std::make_shared<RecordingApp>();
  // The request leaves out contents, filter_known and expect_card, and an argument the command
  // does not use comes along. The run must be accepted all the same.
  Json args = {{"req",
                {{"token", req.token},
                 {"source", req.source},
                 {"client", ""},
                 {"project", "Shoot"},
                 {"date", "2024-05-01"},
                 {"camera", "Cam"},
                 {"card", "A001"},
                 {"destinations", req.destinations},
                 {"layout", req.layout}}},
               {"extra", 1}};
  // A true result only says that the command was taken. Whether the run succeeded comes with the
  // answer checked below.
  ASSERT_TRUE(invoke_handler(
      Call{"run_offload", args, "main", app, std::make_shared<RecordingReply>(app)}));
  auto answer = app->answer();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok) << answer->payload;
  // A stray event could still be on its way after the answer. Without this wait the log would be
  // read too early to show it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto log = app->log();
  // At least two events besides the answer, so the loop below cannot pass by having nothing to
  // check.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log.back().name, "answer");
  std::uint64_t last_done = 0;
  // Leaves out the last entry, which is the answer. The byte count may stay level from one event
  // to the next but must not fall.
  for (std::size_t i = 0; i + 1 < log.size(); ++i) {
    ASSERT_EQ(log[i].name, "offload-progress");
    Json p = Json::parse(log[i].payload);
    EXPECT_EQ(p["token"], "order-run");
    EXPECT_GE(p["done_bytes"].get<std::uint64_t>(), last_done);
    last_done = p["done_bytes"].get<std::uint64_t>();
  }
  Json summary = Json::parse(answer->payload);
  // One verified copy on one destination gives the verdict "single".
  EXPECT_EQ(summary["safety"], "single");
  EXPECT_EQ(summary["total_files"], 2);
}

// The run gets its own thread because it has to sit in its pause while the test tries a second run
// and then closes the window.
TEST_F(RunOffloadTest, WindowCloseStopsAPausedRunAndALiveTokenIsRefused) {
  write_file(sys.card / "A/one.mov", std::string(1 << 20, 'a'));
  write_file(sys.card / "B/two.mov", std::string(1 << 20, 'b'));
  fs::create_directories(dest("one"));
  OffloadReq req = request("close-run");
  req.destinations = {dest("one").string()};

  // The first event pauses the run; the "paused" event then lets the test go on.
  auto app = std::make_shared<RecordingApp>();
  // Called on the thread of the run as it sends an event. The registry's lock is free by then,
  // since register_run gives it up on return, so asking for the flag does not block.
  app->on_event = [](std::string_view, const std::string&) {
    if (auto flag = run_registry().pause_flag_of("close-run")) kivo::pause(*flag);
  };
  // Written by the run's thread and read only after join, so it needs no lock of its own.
  std::optional<Result<OffloadSummary>> result;
  std::thread run([&] { result = run_offload_work(app, req, RunEnv{sys.view, {}}); });
  bool paused = app->wait_for([](const RecordingApp::Entry& e) {
    return e.payload.find("\"phase\":\"paused\"") != std::string::npos;
  });
  EXPECT_TRUE(paused);
  // The count has to hold still while the run is paused, so a change after the next call would
  // come from the refused second run.
  const auto events_before = app->log().size();

  // A second run under the live token is refused: nothing registered, no event.
  auto second = run_offload_work(app, req, RunEnv{sys.view, {}});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, "this card is already being copied");
  EXPECT_EQ(app->log().size(), events_before);
  // The refused call must not have unregistered the token on its way out: the first run is still
  // listed, with its paths as the request gave them.
  auto live = run_registry().live_run_paths();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].source, req.source);
  EXPECT_EQ(live[0].destinations, req.destinations);

  // The stop has to end the pause too. If a paused run did not notice it, join would wait forever.
  on_window_event("main", WindowEvent::kCloseRequested);
  run.join();
  // Two questions in one: the optional must have been filled by the thread, and the result inside
  // it must be an error.
  ASSERT_TRUE(result && !*result);
  EXPECT_TRUE(result->error().text.starts_with("[stopped] offload stopped - "))
      << result->error().text;
  EXPECT_TRUE(run_registry().live_run_paths().empty());
  // A stopped run takes its unfinished files away, and those are the ones with this ending.
  for (const auto& e : fs::recursive_directory_iterator(dest("one"))) {
    EXPECT_FALSE(e.path().string().ends_with(".kivo-partial")) << e.path();
  }
  EXPECT_TRUE(history::read_history(0).empty());  // a stopped run records nothing
}

// One request is changed step by step, each step putting right what the one before had wrong, so
// the order of the steps matters. The null app means that no events are sent.
TEST_F(RunOffloadTest, RefusalsBeforeTheRoutine) {
  fs::create_directories(dest("one"));
  OffloadReq req = request("refused-run");
  req.destinations = {dest("one").string()};
  req.layout = "{card";
  auto r = run_offload_work(nullptr, req, RunEnv{sys.view, {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(plain_text(r.error().text),
            "the folder layout cannot be used: unclosed '{' in '{card'");
  req.layout = "{card}";
  req.source = (sys.tmp / "pulled").string();
  // An expectation with nothing set still turns the card check on. It takes the reset further down
  // to leave the check out.
  req.expect_card = ExpectCard{};
  r = run_offload_work(nullptr, req, RunEnv{sys.view, {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "the card is not plugged in. Nothing was copied");
  // A card on one of the kernel's own file systems is refused before the card check reads it
  // (its listing would walk sysfs); so is such a destination.
  req.source = "/sys/kernel";
  req.expect_card = ExpectCard{std::nullopt, std::nullopt, 0, "0123456789abcdef0123456789abcdef"};
  r = run_offload_work(nullptr, req, RunEnv{sys.view, {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(plain_text(r.error().text),
            "the card '/sys/kernel' is on 'sysfs', a file system the kernel makes up to show its "
            "own workings, not a drive - nothing was copied; choose the card's folder on the card");
  req.source = sys.card.string();
  // The usable destination comes first, which shows that one refused entry stops the whole
  // request.
  req.destinations = {dest("one").string(), "/proc/self/A001"};
  r = run_offload_work(nullptr, req, RunEnv{sys.view, {}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      plain_text(r.error().text).starts_with("destination '/proc/self/A001' is on 'proc', "))
      << r.error().text;
  req.destinations = {dest("one").string()};
  // Without an expected card the routine meets the missing card itself.
  req.expect_card.reset();
  // The card folder is present here and the one destination is not, so the routine is left with
  // nowhere to copy to.
  req.source = sys.card.string();
  req.destinations = {(sys.tmp / "nowhere").string()};
  r = run_offload_work(nullptr, req, RunEnv{sys.view, {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text,
            "no usable destination - nothing was copied (every destination is offline, "
            "unplugged, or too full)");
  // None of the refusals above, whichever step made it, may leave a live run or a history entry.
  EXPECT_TRUE(run_registry().live_run_paths().empty());
  EXPECT_TRUE(history::read_history(0).empty());
}

// A token past any real one is refused before anything registers; a run that registers and fails
// is remembered only while a late cancel of it counts. Thousands of failing runs with long tokens
// leave the registries as they found them.
TEST_F(RunOffloadTest, FailingRunsWithLongTokensLeaveNothingBehind) {
  fs::create_directories(dest("one"));
  // Hides the fixture's request() and builds the command's JSON text instead. The layout has an
  // unclosed brace, so a run whose token is accepted fails before it copies.
  auto request = [&](const std::string& token) {
    return dump(Json{{"req",
                      {{"token", token},
                       {"source", sys.card.string()},
                       {"client", ""},
                       {"project", ""},
                       {"date", ""},
                       {"camera", ""},
                       {"card", "A001"},
                       {"destinations", {dest("one").string()}},
                       {"layout", "{card"}}}});
  };
  const std::string long_token(4096, 't');
  // May be above 0, since tests that ran earlier in this process used the same registry.
  const std::size_t before = run_registry().remembered_tokens();
  for (int i = 0; i < 1000; ++i) {
    auto a = call_command("run_offload", request(long_token));
    ASSERT_EQ(a.payload,
              "invalid args `req` for command `run_offload`: invalid length 4096, expected a "
              "string of at most 255 bytes");
  }
  // Exactly equal, because a refused token reaches neither register_run nor unregister_run:
  // nothing is added, and old tokens are not dropped either.
  EXPECT_EQ(run_registry().remembered_tokens(), before);

  for (int i = 0; i < 1000; ++i) {
    std::string token = std::to_string(i);
    // Pads the number to the longest form used here: 7 becomes "7ttt..." and 12 becomes "12tt...",
    // so the thousand tokens all differ.
    token.resize(kTokenBytes, 't');
    auto a = call_command("run_offload", request(token));
    ASSERT_EQ(plain_text(a.payload), "the folder layout cannot be used: unclosed '{' in '{card'");
  }
  // Those that ended in the last 5 s are remembered, for a late cancel.
  EXPECT_GT(run_registry().remembered_tokens(), before);
  // An upper bound and not an exact count, since each run that ends drops tokens that have grown
  // too old, and a slow machine may have lost some already.
  EXPECT_LE(run_registry().remembered_tokens(), before + 1000);
  // Once a late cancel no longer counts, the next run to end takes the old tokens away.
  std::this_thread::sleep_for(std::chrono::milliseconds(5100));
  call_command("run_offload", request("card-1"));
  // unregister_run drops the old tokens before it adds its own, so card-1 alone is left, whatever
  // the count was at the start.
  EXPECT_EQ(run_registry().remembered_tokens(), 1u);
  EXPECT_TRUE(fs::is_empty(dest("one")));
}

// The working folder holds a card and a destination of the names sent: neither is used. The
// command refuses such a request; the run itself, asked without the command, names nothing by
// them either.
TEST_F(RunOffloadTest, RelativeCardsAndDestinationsNameNothing) {
  TempDir work;
  write_file(work / "card/A/clip.mov", "clip");
  fs::create_directories(work / "dest");
  write_file(sys.card / "A/clip.mov", "clip");
  fs::create_directories(dest("one"));
  // Switches the working folder of the whole process and puts it back on every way out, an early
  // return from an ASSERT included. It is declared after the temporary folder, so that folder is
  // left before it is removed.
  struct InFolder {
    fs::path was = fs::current_path();
    explicit InFolder(const fs::path& p) { fs::current_path(p); }
    ~InFolder() { fs::current_path(was); }
  } cwd(work.path());
  // Sends the request through the command and returns its answer. If none came, an entry named
  // "none" stands in, so the checks fail with a message and do not read an empty optional.
  auto run = [](const OffloadReq& req) {
    auto app = std::make_shared<RecordingApp>();
    Json r = {{"token", req.token},  {"source", req.source},
              {"client", ""},        {"project", req.project},
              {"date", req.date},    {"camera", req.camera},
              {"card", req.card},    {"destinations", req.destinations},
              {"layout", req.layout}};
    Call c{"run_offload", Json{{"req", r}}, "main", app, std::make_shared<RecordingReply>(app)};
    EXPECT_TRUE(invoke_handler(std::move(c)));
    auto answer = app->answer();
    return answer ? *answer : RecordingApp::Entry{"none", "", false};
  };
  const std::string refused = "invalid args `req` for command `run_offload`: invalid value: ";
  // "card" and "./card" would both lead to the real folder made above if they were resolved
  // against the working folder.
  for (const char* source : {".", "card", "./card", ""}) {
    SCOPED_TRACE(source);
    OffloadReq req = request("relative-card");
    req.source = source;
    req.destinations = {dest("one").string()};
    auto answer = run(req);
    EXPECT_FALSE(answer.ok);
    // The empty text starts with its end mark, so *source is false for it and the other wording is
    // expected.
    EXPECT_EQ(answer.payload, refused + (*source ? "a relative path" : "an empty path") +
                                  ", expected an absolute path");
    // No expected card is set here, and the path is still answered as a card that is not plugged
    // in.
    EXPECT_EQ(run_offload_work(nullptr, req).error().text,
              "the card is not plugged in. Nothing was copied");
  }
  OffloadReq req = request("relative-dest");
  // The relative name comes first and would lead to a real folder. The request is refused as a
  // whole, so the usable second folder must stay empty too.
  req.destinations = {"dest", dest("one").string()};
  auto answer = run(req);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, refused + "a relative path, expected an absolute path");
  // Asked without the command, the run refuses it too.
  auto summary = run_offload_work(nullptr, req);
  ASSERT_FALSE(summary);
  EXPECT_EQ(plain_text(summary.error().text),
            "destination 'dest' is not an absolute path (one that starts with '/') - nothing was "
            "copied; choose the folder again");
  EXPECT_TRUE(fs::is_empty(work / "dest"));
  EXPECT_TRUE(fs::is_empty(dest("one")));
}

}  // namespace
}  // namespace kivo::main

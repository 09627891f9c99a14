#include "main/wrap_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "main/camera_detect.h"
#include "main/run_registry.h"
#include "main/wrap_log.h"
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

// The machine name holds a quote and a backslash, which must come out escaped for the text to stay
// valid JSON. 5'000'000'000 is more than 32 bits can hold, so a count cut short on its way would
// show here.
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

// The second case is the one that matters most: its path holds a newline followed by what looks
// like a whole log entry. Written as \x0a it stays inside the entry that quotes it.
TEST(WrapLog, ControlCharactersNeverStartALine) {
  struct Case {
    std::string message, written;
  } cases[] = {
      {"wrapped: /media/u/CARD", "wrapped: /media/u/CARD"},
      {"wrap requested: /tmp/a\n1767225600 wrapped: /media/u/CARD (no_backup=true)",
       "wrap requested: /tmp/a\\x0a1767225600 wrapped: /media/u/CARD (no_backup=true)"},
      {"a\rb\tc\x1b[2Kd\x7f", "a\\x0db\\x09c\\x1b[2Kd\\x7f"},
      {"next\xc2\x85line caf\xc3\xa9", "next\\xc2\\x85line caf\xc3\xa9"},  // NEL; an é stays
      {std::string("nul\0end", 7), "nul\\x00end"},
  };
  // The message is printed on failure because the cases have no names of their own.
  for (const Case& c : cases) EXPECT_EQ(wrap_log_text(c.message), c.written) << c.message;
}

#ifdef KIVO_TEST_HOOKS

// The log's lines without their time.
std::vector<std::string> log_lines(const fs::path& data) {
  // Each line is cut after its first space, so "1767225600 wrapped: X" becomes "wrapped: X". The
  // time differs from run to run and could not be compared.
  std::vector<std::string> out;
  std::istringstream in(kivo::testing::read_file(data / "brenmo-offload" / "wrap.log"));
  for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
  return out;
}

// The pointer leads into `list`, so the list must outlive it; null means that no drive has that
// path.
const DriveInfo* drive(const std::vector<DriveInfo>& list, const std::string& path) {
  for (const auto& d : list) {
    if (d.path == path) return &d;
  }
  return nullptr;
}

TEST(WrapLog, AForgedLineStaysInItsOwnLine) {
  testing::RecordedCard card;  // a machine whose only drives are recorded: nothing real is wrapped
  kivo::testing::TempDir home;
  // Set before the wrap, because the log's folder is looked up at each write.
  kivo::testing::ScopedEnv data("LOCALAPPDATA", home.path().string());
  // The folder does not exist, so the wrap is refused, and both of its log entries quote the path
  // with the newline in it.
  const std::string forged = (home / "evil\n1767225600 wrapped: /media/u/CARD").string();
  ASSERT_FALSE(wrap_card_work(forged, false));
  auto lines = log_lines(home.path());
  ASSERT_EQ(lines.size(), 2u);  // requested and refused, one line each
  EXPECT_EQ(lines[0], wrap_log_text("wrap requested: " + forged + " (no_backup=false)"));
  // Only the start is compared: the reason for the refusal follows it and is not this test's
  // concern.
  EXPECT_TRUE(lines[1].starts_with(wrap_log_text("wrap refused: " + forged + ": ")));
}

// A folder the wrap refuses: nothing is written into it, not even through a link it holds.
TEST(WrapWithoutBackup, RefusedDriveGetsNoMarker) {
  testing::RecordedCard card;
  kivo::testing::TempDir tmp;
  kivo::testing::ScopedEnv data("LOCALAPPDATA", (tmp / "data").string());
  fs::create_directories(tmp / "plain");
  fs::create_directories(tmp / "linked");
  kivo::testing::write_file(tmp / "victim.txt", "keep me");
  // The target is relative to the folder that holds the link, so it leads to victim.txt one level
  // up. A marker written through the link would replace "keep me".
  fs::create_symlink("../victim.txt", tmp / "linked" / kBlackboxMarker);
  for (const char* folder : {"plain", "linked"}) {
    auto r = wrap_without_backup((tmp / folder).string(), 1, 2);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().text, ::testing::StartsWith("this drive is not removable media"));
  }
  // symlink_status looks at the name itself; plain exists() would also call a dangling link
  // absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "plain" / kBlackboxMarker)));
  EXPECT_EQ(kivo::testing::read_file(tmp / "victim.txt"), "keep me");
  EXPECT_TRUE(fs::is_symlink(tmp / "linked" / kBlackboxMarker));
  // Marker entries begin with "black box marker", so this also proves that no write of a marker
  // was even tried.
  for (const auto& line : log_lines(tmp / "data"))
    EXPECT_THAT(line, ::testing::StartsWith("wrap "));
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
    // The default place supplies the folder for the copies of card starts, which follows the
    // redirected data folder. Only the bus and the wait between unmount tries are replaced, the
    // latter so that a busy card does not slow the test.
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

// Follows one card through a whole round: wrapped, refused a second wrap, listed, unwrapped,
// refused a second unwrap. The log at the end must show a request and one outcome for each of the
// four calls.
TEST_P(WrapWorkTest, WrapRefuseUnwrapByTheDeviceHandle) {
  // The whole image is kept, so the unwrap can be held to giving back every byte and not just a
  // card that mounts.
  const std::string original = kivo::testing::read_file(card_.image());
  const std::string img = kivo::testing::shell_quote(card_.image().string());
  const std::string uuid = kivo::testing::command_output("blkid -o value -s UUID " + img);
  ASSERT_FALSE(uuid.empty());
  auto wrapped = wrap_card_work(mount(), false, place_);
  ASSERT_TRUE(wrapped) << wrapped.error().text;
  EXPECT_EQ(*wrapped, handle());  // the mount point is gone after a wrap
  EXPECT_EQ(volume::wrap_state(card_.image()), volume::WrapState::kWrapped);
  // From here on the card counts as unmounted, so it can only be found by its device.
  card_.plug(false);

  // A wrap of a wrapped card must never unwrap it.
  const std::string wrapped_bytes = kivo::testing::read_file(card_.image());
  // The refusal alone would not be enough: the image is compared as well, since a wrap that
  // toggled the card's start would restore it.
  auto again = wrap_card_work(handle(), false, place_);
  ASSERT_FALSE(again);
  EXPECT_EQ(kivo::testing::read_file(card_.image()), wrapped_bytes);

  // The drive list shows the unmounted card under its device name.
  auto list = drives_work();
  const DriveInfo* d = drive(list, handle());
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->wrapped);
  EXPECT_FALSE(d->wrapped_nb);
  // An unmounted card has no file system to ask for its size, so the list gives zero.
  EXPECT_EQ(d->total_bytes, 0u);
  EXPECT_FALSE(d->serial);

  ASSERT_TRUE(unwrap_card_work(handle(), place_));
  EXPECT_EQ(kivo::testing::read_file(card_.image()), original);
  // The card reads normally by now, so there is nothing to restore and the unwrap must say so.
  auto readable = unwrap_card_work(handle(), place_);
  ASSERT_FALSE(readable);

  EXPECT_EQ(kivo::testing::command_output("blkid -o value -s LABEL " + img), "LABEL");
  EXPECT_EQ(kivo::testing::command_output("blkid -o value -s UUID " + img), uuid);
  const char* fsck =
      GetParam() == kivo::testing::ImageKind::kFat32 ? "fsck.vfat -n " : "fsck.exfat -n ";
  // With -n the checker only reports and repairs nothing, so an exit code of 0 speaks for the
  // image as the unwrap left it.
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

TEST_P(WrapWorkTest, UnwrapRemovesTheMarkerWhereverTheDeviceIsMountedAgain) {
  const fs::path marker = card_.mount_point() / kBlackboxMarker;
  // The reason in brackets tells the two ways a marker goes apart: "unwrapped" comes from the
  // unwrap itself, the longer text at the end of this test from the drive poll.
  const std::string removed_at_unwrap = "black box marker removed from " + mount() + " (unwrapped)";
  // The desktop mounts the unwrapped card again while the unwrap still tries; then a card that
  // nobody mounts again, whose marker the drive poll takes away once it is mounted.
  for (bool mounted_again : {true, false}) {
    SCOPED_TRACE(mounted_again);
    auto wrapped = wrap_without_backup(mount(), 12, 5'000'000'000, place_);
    ASSERT_TRUE(wrapped) << wrapped.error().text;
    EXPECT_EQ(volume::wrap_state(card_.image()), volume::WrapState::kWrappedNoBackup);
    std::string text = kivo::testing::read_file(marker);
    // Counting newlines shows that the file was written to its end, not only that it was begun.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
    EXPECT_THAT(text,
                ::testing::HasSubstr("\n  \"clip_files\": 12,\n  \"total_bytes\": 5000000000,\n"));
    card_.plug(false);
    auto list = drives_work();
    const DriveInfo* d = drive(list, handle());
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->wrapped_nb);

    // The card comes back during the second pause, so at least two tries find it absent before one
    // succeeds.
    int pauses = 0;
    ASSERT_TRUE(unwrap_card_work(*wrapped, place_, [&] {
      if (++pauses == 2 && mounted_again) card_.plug(true);
    }));
    // The mount folder keeps its files while the card counts as unmounted. That is why the marker
    // can still be seen in the second round, where the unwrap never had a mounted card to remove
    // it from.
    EXPECT_EQ(fs::exists(marker), !mounted_again);
    if (!mounted_again) {
      // With no mount turning up, the unwrap pauses six times and then ends, still as a success.
      EXPECT_EQ(pauses, 6);
      card_.plug(true);
      (void)drives_work();  // the card reads normally again: its marker goes
      EXPECT_FALSE(fs::exists(marker));
    }
  }
  EXPECT_THAT(
      log_lines(home_.path()),
      ElementsAre(
          "wrap requested: " + mount() + " (no_backup=true)", "wrapped: " + mount(),
          "unwrap requested: " + handle(), "unwrapped: " + handle(), removed_at_unwrap,
          "wrap requested: " + mount() + " (no_backup=true)", "wrapped: " + mount(),
          "unwrap requested: " + handle(), "unwrapped: " + handle(),
          "black box marker removed from " + mount() + " (the card is readable and not wrapped)"));
}

// Whatever holds the marker's name on the card is never written through nor taken away; the
// wrap goes ahead without a marker, and its unwrap, whether the card is mounted again during it
// or only after, logs nothing of a marker.
TEST_P(WrapWorkTest, MarkerNeverWritesThroughWhatHoldsItsName) {
  const fs::path marker = card_.mount_point() / kBlackboxMarker;
  const fs::path victim = card_.mount_point().parent_path() / "victim.txt";  // outside the card
  kivo::testing::write_file(victim, "the victim's own bytes");
  // `make` puts the obstacle in the marker's place and `error` is the reason the log must give for
  // leaving it there.
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string error;
  } cases[] = {
      {"a link out of the card", [&] { fs::create_symlink("../victim.txt", marker); },
       Error::system(ELOOP).text},
      {"a second name of a file", [&] { fs::create_hard_link(victim, marker); },
       Error::system(EEXIST).text},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(marker.c_str(), 0644), 0); }, Error::system(EEXIST).text},
      {"a folder", [&] { fs::create_directory(marker); }, Error::system(EISDIR).text},
  };
  // Flipped at the top of each case, so the link and the FIFO meet a card mounted during the
  // unwrap, the second name and the folder one mounted only afterwards.
  bool mounted_again = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mounted_again = !mounted_again;
    std::error_code ec;
    // Clears the obstacle of the case before. For a link or a second name this takes away the name
    // only, so the victim stays for the next case.
    fs::remove_all(marker, ec);
    c.make();
    // Read without following links, so a link replaced by a regular file would show as a change of
    // type.
    const auto before = fs::symlink_status(marker).type();
    auto wrapped = wrap_without_backup(mount(), 1, 2, place_);
    ASSERT_TRUE(wrapped) << wrapped.error().text;
    card_.plug(false);
    ASSERT_TRUE(unwrap_card_work(*wrapped, place_, [&] {
      if (mounted_again) card_.plug(true);
    }));
    card_.plug(true);
    EXPECT_EQ(kivo::testing::read_file(victim), "the victim's own bytes");
    EXPECT_EQ(fs::symlink_status(marker).type(), before);
    auto lines = log_lines(home_.path());
    EXPECT_THAT(lines, ::testing::Contains("black box marker not written (" + c.error +
                                           ") - wrapping anyway"));
    // An unwrap must not claim a removal for a thing that no wrap wrote.
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::HasSubstr("removed"))));
  }
}

// A card whose own run is in flight, even paused, and a drive a run writes to: neither wrap
// touches the card nor leaves a marker, and the eject's refusal is given.
TEST_P(WrapWorkTest, ADriveARunUsesIsRefused) {
  const std::string original = kivo::testing::read_file(card_.image());
  const fs::path marker = card_.mount_point() / kBlackboxMarker;
  // The card is the source of the first run and holds a destination folder of the second. The
  // second lies below the mount point, so comparing the two paths for equality would miss it.
  const RunPaths runs[] = {{"wrap-card-run", mount(), {home_.path().string() + "/copy"}},
                           {"wrap-dest-run", home_.path().string(), {mount() + "/backup"}}};
  for (const RunPaths& run : runs) {
    SCOPED_TRACE(run.token);
    auto switches = run_registry().register_run(run);
    ASSERT_TRUE(switches);
    // A paused run still holds its drive, as it may go on at any moment.
    kivo::pause(switches->pause);
    auto plain = wrap_card_work(mount(), false, place_);
    auto no_backup = wrap_without_backup(mount(), 1, 2, place_);
    // Taken out before the assertions, since one that fails leaves the test at once and would
    // leave the run registered for the tests after it.
    run_registry().unregister_run(run.token);
    ASSERT_FALSE(plain);
    ASSERT_FALSE(no_backup);
    EXPECT_EQ(plain.error().text, "this drive is in use by an offload - stop it first");
    EXPECT_EQ(no_backup.error().text, plain.error().text);
    EXPECT_FALSE(fs::exists(fs::symlink_status(marker)));
    EXPECT_EQ(kivo::testing::read_file(card_.image()), original);
  }
  // No marker entry may appear here: the drive is checked before the marker is written, not just
  // before the wrap.
  EXPECT_THAT(
      log_lines(home_.path()),
      ::testing::Each(::testing::AnyOf(
          ::testing::StartsWith("wrap requested: "),
          "wrap refused: " + mount() + ": this drive is in use by an offload - stop it first")));
  EXPECT_TRUE(wrap_card_work(mount(), false, place_));  // the run gone, the wrap goes ahead
}

TEST_P(WrapWorkTest, CleanUpRunsHoweverTheWrapEnds) {
  const fs::path marker = card_.mount_point() / kBlackboxMarker;
  // Stores an entry for a card that is not being wrapped and hands back a check for it. When that
  // entry is gone, the whole cache was emptied and not merely this card's part.
  auto cached = [] {
    store_camera_cache_entry("/media/u/OTHER", CameraCacheEntry{});
    return [] { return camera_cache_entry("/media/u/OTHER").has_value(); };
  };
  // Refused by the work: the volume cannot be unmounted.
  auto in_cache = cached();
  // Enough busy answers to outlast the tries at unmounting, so the wrap fails after the marker has
  // been written.
  udisks_->busy("card", 100);
  ASSERT_FALSE(wrap_without_backup(mount(), 1, 2, place_));
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(in_cache());
  EXPECT_EQ(volume::wrap_state(card_.image()), volume::WrapState::kReadable);

  // A job that throws: the marker goes, the cache is emptied, and the job still fails.
  in_cache = cached();
  bool marker_was_there = false;
  // Passing a job selects the overload that runs it in place of the real wrap, so the card's start
  // is never touched.
  EXPECT_THROW(wrap_without_backup(mount(), 1, 2, WrapJob([&]() -> Result<std::string> {
                                     marker_was_there = fs::exists(marker);
                                     throw std::runtime_error("the job broke");
                                   })),
               std::runtime_error);
  // Without this the next check would prove little, as a marker that was never written is absent
  // too.
  EXPECT_TRUE(marker_was_there);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(in_cache());
  EXPECT_EQ(volume::wrap_state(card_.image()), volume::WrapState::kReadable);
}

// Each test above runs once per file system, because the two lay out the start of a card
// differently.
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
  // The run reads a folder inside the card and the eject names the card's root, so the match has
  // to be made by drive.
  ASSERT_TRUE(
      run_registry().register_run({"eject-run", (tmp_ / "A001/DCIM").string(), {"/elsewhere"}}));
  auto in_use = eject(tmp_ / "A001");
  ASSERT_FALSE(in_use);
  EXPECT_EQ(in_use.error().text, "this drive is in use by an offload - stop it first");
  run_registry().unregister_run("eject-run");

  auto system = eject("/");
  ASSERT_FALSE(system);
  EXPECT_EQ(system.error().text, "refusing to eject the system drive");

  // One busy answer fails the next unmount only, which lets the eject after it go through without
  // any reset.
  udisks_->busy("sdc1", 1);
  auto busy = eject(tmp_ / "A001");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text, "the drive is in use - close anything using it and try again");

  EXPECT_TRUE(eject(tmp_ / "A001"));
  std::vector<std::string> actions;
  for (const auto& c : udisks_->calls()) {
    // Queries for the list of objects are left out, as their number says nothing about what was
    // done to a drive.
    if (!c.starts_with("GetManagedObjects")) actions.push_back(c);
  }
  // The first unmount belongs to the busy eject, which stops there and ejects nothing. The
  // refusals for the run and for the system drive left no action at all.
  EXPECT_THAT(actions, ElementsAreArray({"Unmount sdc1", "Unmount sdc1", "Eject Reader"}));
}

}  // namespace
}  // namespace kivo::main

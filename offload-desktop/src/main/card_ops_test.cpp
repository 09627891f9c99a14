/*
 * Runs the card questions against real temporary folders: sizes, the clip scan, the footage-only
 * offer, session search, revealing a folder and the folder dialog. The work functions are called
 * directly rather than through their commands, and a fake window layer answers the dialog at once.
 * The proc test needs the right to mount and is skipped without it.
 */
#include "main/card_ops.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/command.h"
#include "testing/temp_dir.h"

namespace kivo::main {
namespace {

namespace fs = std::filesystem;
using kivo::testing::write_file;

// A missing path, a file given as the path and an empty folder all answer 0 rather than none,
// because their walks finish. The linked folder holds 5000 bytes, so following the link would show
// as 6010 instead of 1010.
TEST(SourceSizes, UnreadablePathsAreZeroAndLinksAreNotFollowed) {
  kivo::testing::TempDir tmp;
  write_file(tmp / "card/DCIM/A.MP4", std::string(1000, 'a'));
  write_file(tmp / "card/.hidden", std::string(10, 'h'));
  write_file(tmp / "elsewhere/B.MP4", std::string(5000, 'b'));
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "card/linked");
  fs::create_directories(tmp / "empty");
  auto sizes = source_sizes_work({(tmp / "card").string(), (tmp / "missing").string(),
                                  (tmp / "card/DCIM/A.MP4").string(), (tmp / "empty").string()});
  ASSERT_TRUE(sizes);
  ASSERT_EQ(sizes->size(), 4u);
  EXPECT_EQ((*sizes)[0], 1010u);
  EXPECT_EQ((*sizes)[1], 0u);
  EXPECT_EQ((*sizes)[2], 0u);
  EXPECT_EQ((*sizes)[3], 0u);

  int progress = 0;
  EXPECT_EQ(folder_size((tmp / "card").string(), [&] { ++progress; }), 1010u);
  EXPECT_EQ(progress, 4);  // DCIM, A.MP4, .hidden and the link: every entry found
}

// The kernel's own file systems are never walked: not as the path asked about, and not where
// one is mounted below it.
TEST(SourceSizes, KernelFileSystemsAreNotWalked) {
  kivo::testing::TempDir tmp;
  write_file(tmp / "card/DCIM/A.MP4", std::string(1000, 'a'));
  fs::create_directories(tmp / "card/proc");
  const std::string at = kivo::testing::shell_quote((tmp / "card/proc").string());
  if (kivo::testing::run_command("mount -t proc proc " + at).exit_code != 0) {
    GTEST_SKIP() << "needs a proc mount";
  }
  // Declared after the temporary folder, so it is destroyed first and the mount is gone before the
  // folder's own cleanup, even when an assertion returns early.
  struct Unmount {
    std::string at;
    ~Unmount() { kivo::testing::run_command("umount " + at); }
  } unmount{at};
  auto sizes = source_sizes_work({(tmp / "card").string(), "/proc", "/sys"});
  ASSERT_TRUE(sizes);
  EXPECT_EQ(*sizes, (std::vector<std::optional<std::uint64_t>>{1000, 0, 0}));
}

// The hidden files are scanned alone first, to show that they count for nothing. The two camera
// files then give 4 + 2 = 6 bytes and two files, of which only the MP4 is a clip.
TEST(BlackboxScan, CountsWhatACameraWroteAndNothingHidden) {
  kivo::testing::TempDir tmp;
  write_file(tmp / "card/.Trash-0/X.MP4", "xx");
  write_file(tmp / "card/.meta", "m");
  auto hidden_only = blackbox_scan_work((tmp / "card").string());
  ASSERT_TRUE(hidden_only);
  EXPECT_EQ(hidden_only->files, 0u);
  EXPECT_EQ(hidden_only->bytes, 0u);
  write_file(tmp / "card/DCIM/100/C0001.MP4", "1234");
  write_file(tmp / "card/DCIM/100/C0001.XML", "12");
  auto counts = blackbox_scan_work((tmp / "card").string());
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->clips, 1u);
  EXPECT_EQ(counts->files, 2u);
  EXPECT_EQ(counts->bytes, 6u);
  EXPECT_FALSE(counts->on_record);
  EXPECT_EQ(blackbox_scan_work((tmp / "nope").string()).error().text, "could not read the card");
}

// The result holds whether or not the temporary folder's volume has a serial: without one the
// search is not started, with one it finds no session.
TEST(CardOps, FullCopiesAreAlwaysOfferedAndUnknownCardsHaveNoSession) {
  kivo::testing::TempDir tmp;
  auto full = clips_eligibility_work(tmp.path().string(), "full");
  EXPECT_TRUE(full.offered);
  EXPECT_EQ(full.reason, "");
  EXPECT_FALSE(find_resumable_work(tmp.path().string(), {tmp.path().string()}));
  EXPECT_FALSE(find_resumable_work("/no/such/card", {}));
}

// Both paths are refused before anything is opened, so the test starts no desktop program.
TEST(RevealFolder, OnlyExistingFolders) {
  kivo::testing::TempDir tmp;
  write_file(tmp / "file", "x");
  EXPECT_EQ(reveal_folder_work((tmp / "file").string()).error().text, "not a folder");
  EXPECT_EQ(reveal_folder_work((tmp / "gone").string()).error().text, "folder not found");
}

// The dialog as the window layer shows it: records the start folder, answers at once.
class DialogApp : public App {
 public:
  std::optional<std::string> answer;
  // A start value no test passes, so a dialog opened without a folder can be told from one never
  // opened.
  std::optional<std::string> seen_start = "unset";
  void emit(std::string_view, std::string) override {}
  void pick_folder(std::optional<std::string> start,
                   std::function<void(std::optional<std::string>)> done) override {
    seen_start = std::move(start);
    // Answers before pick_folder returns, so the answer has to wait in the channel until
    // pick_folder_work starts to receive.
    done(answer);
  }
  Status notify(const std::string&, const std::string&) override { return {}; }
};

TEST(PickFolder, StartsInTheNearestExistingFolder) {
  kivo::testing::TempDir tmp;
  fs::create_directories(tmp / "a");
  write_file(tmp / "a/file", "x");
  // A file is not a folder to start in, so the climb begins with its parent. The next case climbs
  // two missing levels.
  EXPECT_EQ(dialog_start_folder((tmp / "a/file").string()), (tmp / "a").string());
  EXPECT_EQ(dialog_start_folder((tmp / "a/deleted/deeper").string()), (tmp / "a").string());
  // Climbs through "relative" to the empty path and gives up, without falling back to the working
  // directory.
  EXPECT_EQ(dialog_start_folder("relative/gone"), std::nullopt);
  EXPECT_EQ(dialog_start_folder(""), std::nullopt);
  EXPECT_EQ(dialog_start_folder(std::nullopt), std::nullopt);

  DialogApp app;
  app.answer = (tmp / "a").string();
  EXPECT_EQ(pick_folder_work(app, (tmp / "a").string()), (tmp / "a").string());
  EXPECT_EQ(app.seen_start, (tmp / "a").string());
  // No answer stands for a cancelled dialog, which comes back as none.
  app.answer.reset();
  EXPECT_EQ(pick_folder_work(app, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace kivo::main

/*
 * Runs the card walk, the partial-copy cleanup and the search for the clips folder against real
 * temporary directories. Each test builds a small tree, calls the function and compares relative
 * paths as bytes, so the expected lists also pin the sort order. Several tests change the tree
 * between calls, which makes the order of their steps part of what they check. The mount and
 * permission tests skip themselves where the environment does not allow the setup.
 */
#include "card/walk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/hash.h"
#include "card/clips_folder.h"
#include "card/partial.h"
#include "platform/dir_list.h"
#include "testing/permissions.h"
#include "testing/temp_dir.h"

namespace kivo::card {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;
using testing::write_file;

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const fs::path& p : paths) out.push_back(p.native());
  return out;
}

// A failed walk is reported as a test failure and answered with an empty list, so the calling test
// carries on instead of dereferencing an error.
std::vector<std::string> walk_of(const fs::path& root) {
  auto files = list_card_files(root);
  EXPECT_TRUE(files) << files.error().text;
  return files ? texts(*files) : std::vector<std::string>{};
}

TEST(CardWalk, SystemFoldersAreLeftOutAtTheRootOnly) {
  TempDir tmp;
  for (const char* dir :
       {".Trashes", "system volume information", "$Recycle.Bin", ".fseventsd", ".Spotlight-V100",
        ".TemporaryItems", ".DocumentRevisions-V100", ".Trash", ".Trash-1000"}) {
    write_file(tmp / dir / "junk.bin", "x");
    // The same folder name below DCIM must be walked, since the exclusion holds only directly in
    // the root.
    write_file(tmp / "DCIM" / dir / "kept.bin", "x");
  }
  write_file(tmp / "System Volume Information.bin", "x");
  // Only digits after ".Trash-" mark a user's trash, so this folder is kept.
  write_file(tmp / ".Trash-x" / "kept.bin", "x");
  // Replaces the folder with a plain file of the same name: the exclusion applies to folders, not
  // files.
  fs::remove_all(tmp / ".fseventsd");
  write_file(tmp / ".fseventsd", "a file of that name is listed");
  EXPECT_THAT(
      walk_of(tmp.path()),
      ElementsAre(".Trash-x/kept.bin", ".fseventsd", "DCIM/$Recycle.Bin/kept.bin",
                  "DCIM/.DocumentRevisions-V100/kept.bin", "DCIM/.Spotlight-V100/kept.bin",
                  "DCIM/.TemporaryItems/kept.bin", "DCIM/.Trash/kept.bin",
                  "DCIM/.Trash-1000/kept.bin", "DCIM/.Trashes/kept.bin", "DCIM/.fseventsd/kept.bin",
                  "DCIM/system volume information/kept.bin", "System Volume Information.bin"));
}

TEST(CardWalk, SortsByNamesAsBytes) {
  TempDir tmp;
  for (const char* f : {"a", "B", "A.B", "A/B", "A/a/z", "A/C", "\xC3\xA9", "Z"}) {
    write_file(tmp / f, "x");
  }
  // A/B before A.B: "/" is no byte of the comparison. Capitals before small letters, bytes
  // above 0x7F last.
  EXPECT_THAT(walk_of(tmp.path()),
              ElementsAre("A/B", "A/C", "A/a/z", "A.B", "B", "Z", "a", "\xC3\xA9"));
  EXPECT_TRUE(card_path_less("A", "A/B"));
  EXPECT_FALSE(card_path_less("A/B", "A"));
  // Equal paths must not be less than each other, or sorting with this comparison would be
  // undefined.
  EXPECT_FALSE(card_path_less("A", "A"));
}

TEST(CardWalk, LinksContributeNothing) {
  TempDir tmp;
  write_file(tmp / "elsewhere" / "C0001.MP4", "x");
  const fs::path card = tmp / "card";
  write_file(card / "DCIM" / "C0002.MP4", "x");
  // Its only entry will be a link, which tells "nothing to copy" apart from "nothing in it".
  fs::create_directory(card / "only_link");
  fs::create_directory_symlink(tmp / "elsewhere", card / "only_link" / "to_folder");
  fs::create_symlink(tmp / "elsewhere" / "C0001.MP4", card / "DCIM" / "to_file.MP4");
  ::mkfifo((card / "DCIM" / "pipe").c_str(), 0644);
  EXPECT_THAT(walk_of(card), ElementsAre("DCIM/C0002.MP4"));
  auto empty = list_empty_folders(card);
  ASSERT_TRUE(empty);
  EXPECT_THAT(*empty, IsEmpty());  // a folder holding only a link is not empty

  // The same walk tells what it did not list, and the empty folders.
  fs::create_directories(card / "EMPTY");
  WalkNotes notes;
  ASSERT_TRUE(list_card_files(card, &notes));
  // The three are the FIFO, the link to a file and the link to a folder. Nothing behind the folder
  // link is counted.
  EXPECT_EQ(notes.not_copied, 3u);
  EXPECT_THAT(texts(notes.not_copied_first),
              ElementsAre("DCIM/pipe", "DCIM/to_file.MP4", "only_link/to_folder"));
  EXPECT_THAT(texts(notes.empty_folders), ElementsAre("EMPTY"));
}

// Unmounts what the test mounted, whatever the test's outcome.
struct Mounted {
  fs::path at;
  bool ok = false;
  Mounted(const char* source, const fs::path& target, const char* type, unsigned long flags)
      : at(target), ok(::mount(source, target.c_str(), type, flags, nullptr) == 0) {}
  // MNT_DETACH takes the mount out of the tree at once, even if something still uses it.
  ~Mounted() {
    if (ok) ::umount2(at.c_str(), MNT_DETACH);
  }
};

TEST(CardWalk, OtherMountsAreNotFollowed) {
  TempDir tmp;
  const fs::path card = tmp / "card";
  write_file(card / "DCIM" / "C0001.MP4", "x");
  fs::create_directories(card / "tmpfs" / "mnt");
  fs::create_directories(card / "bind" / "mnt");
  // Declared after tmp and therefore destroyed before it, so the mount is gone when the temporary
  // directory is torn down.
  Mounted other("tmpfs", card / "tmpfs" / "mnt", "tmpfs", 0);
  if (!other.ok) GTEST_SKIP() << "cannot mount here";
  write_file(card / "tmpfs" / "mnt" / "C0002.MP4", "x");
  // A bind mount of the card's own folder has the same device number as the card, so comparing
  // device numbers alone would not reveal it. If it were followed, C0001.MP4 would be listed
  // twice.
  Mounted bind((card / "DCIM").c_str(), card / "bind" / "mnt", nullptr, MS_BIND);
  ASSERT_TRUE(bind.ok);
  EXPECT_THAT(walk_of(card), ElementsAre("DCIM/C0001.MP4"));
  auto empty = list_empty_folders(card);
  ASSERT_TRUE(empty);
  // The folders "tmpfs" and "bind" each hold a mount point, so they are not empty, and the mount
  // points themselves are not entered.
  EXPECT_THAT(*empty, IsEmpty());
}

TEST(CardWalk, EmptyFoldersAreThoseWithNothingInThem) {
  TempDir tmp;
  fs::create_directories(tmp / "DCIM" / "100A");
  fs::create_directories(tmp / "MISC" / "x");
  fs::create_directories(tmp / "$RECYCLE.BIN" / "empty");
  fs::create_directories(tmp / "A.B");
  fs::create_directories(tmp / "A" / "B");
  auto empty = list_empty_folders(tmp.path());
  ASSERT_TRUE(empty);
  // Only the innermost folders appear, as DCIM, MISC and A each hold a folder. The one inside
  // $RECYCLE.BIN is missing because the walk never enters that folder.
  EXPECT_THAT(texts(*empty), ElementsAre("A/B", "A.B", "DCIM/100A", "MISC/x"));
  EXPECT_THAT(walk_of(tmp.path()), IsEmpty());

  TempDir bare;
  EXPECT_THAT(walk_of(bare.path()), IsEmpty());
  auto none = list_empty_folders(bare.path());
  ASSERT_TRUE(none);
  EXPECT_THAT(*none, IsEmpty());  // the root is never recorded
}

TEST(CardWalk, AnUnreadableFolderFailsTheWholeWalk) {
  TempDir tmp;
  write_file(tmp / "A" / "ok.MP4", "x");
  write_file(tmp / "Z" / "deep" / "locked" / "x.MP4", "x");
  ::chmod((tmp / "Z" / "deep" / "locked").c_str(), 0);
  {
    // A privileged user can read a folder of mode 0, so the override has to be dropped for the
    // check to mean anything. The block ends before the mode is restored below.
    testing::PermissionsApply perms;
    if (!perms.ok()) GTEST_SKIP() << "cannot drop the permission override";
    auto files = list_card_files(tmp.path());
    // A/ok.MP4 is readable, yet no partial list comes back: a caller cannot mistake half a card
    // for the whole.
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().text, "Permission denied (os error 13)");
    auto empty = list_empty_folders(tmp.path());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().os_code, EACCES);
  }
  ::chmod((tmp / "Z" / "deep" / "locked").c_str(), 0755);
  EXPECT_FALSE(list_card_files(tmp / "missing"));
}

TEST(CardWalk, MediaPathsAndPartialNames) {
  EXPECT_TRUE(is_media_path("DCIM/100A/C0001.MP4"));
  EXPECT_FALSE(is_media_path("clip.mp4/notes.txt"));
  EXPECT_FALSE(is_media_path("DCIM/clip.mp4/"));
  EXPECT_FALSE(is_media_path(""));
  EXPECT_EQ(partial_name("/d/Shoot/CARD01/DCIM/C0001.MP4").native(),
            "/d/Shoot/CARD01/DCIM/C0001.MP4.kivo-partial");
  // A trailing slash leaves the filename empty, so the suffix alone becomes the name.
  EXPECT_EQ(partial_name("/d/Shoot/").native(), "/d/Shoot/.kivo-partial");
  // A name that cannot take the suffix within 255 bytes gets a short hashed partial name.
  const std::string fits(242, 'a');
  EXPECT_EQ(partial_name("/d/" + fits).native(), "/d/" + fits + ".kivo-partial");
  // The suffix is 13 bytes long: 242 + 13 = 255 still fits, 243 is the first length that does not,
  // and 255 is the longest name tried. The two names differ only in their last byte, so merely
  // cutting them short would make them collide.
  for (std::size_t len : {243u, 255u}) {
    const std::string a(len, 'a'), b = std::string(len - 1, 'a') + "b";
    const fs::path pa = partial_name("/d/x/" + a), pb = partial_name("/d/x/" + b);
    EXPECT_EQ(pa.parent_path(), "/d/x");
    // The hash covers the file name only, not its folder.
    EXPECT_EQ(pa.filename().native(),
              ".kivo-" + to_hex(xxh3_128(a.data(), a.size())) + ".kivo-partial");
    // The short name still ends in the suffix by which partial copies are recognised.
    EXPECT_TRUE(has_partial_suffix(pa.filename().native()));
    EXPECT_NE(pa, pb);
  }
}

TEST(PartialCopies, ClearedEverywhereUnlessKept) {
  TempDir tmp;
  const fs::path f = tmp / "DCIM" / "C0001.MP4.kivo-partial";
  write_file(f, "x");
  write_file(tmp / ".hidden" / "A.kivo-partial", "x");
  write_file(tmp / "_verification" / ".kivo-partial", "x");
  write_file(tmp / "DCIM" / "C0001.MP4.KIVO-PARTIAL", "case differs: not a partial copy");
  write_file(tmp / "DCIM" / "C0002.MP4", "x");
  TempDir outside;
  write_file(outside / "B.kivo-partial", "x");
  fs::create_directory_symlink(outside.path(), tmp / "DCIM" / "link");
  fs::create_symlink(outside / "B.kivo-partial", tmp / "DCIM" / "L.kivo-partial");

  // The only partial copy in this folder is on the keep list, so nothing is cleared; the next call
  // keeps another name and removes it.
  EXPECT_EQ(clear_partial_copies(tmp / "DCIM", {"C0001.MP4.kivo-partial"}, platform::real_files()),
            0u);
  EXPECT_TRUE(fs::exists(f));
  EXPECT_EQ(clear_partial_copies(tmp / "DCIM", {"other"}, platform::real_files()), 1u);
  EXPECT_FALSE(fs::exists(f));
  // Neither a link that bears the suffix nor a file reached through a linked folder is touched.
  EXPECT_TRUE(fs::is_symlink(tmp / "DCIM" / "L.kivo-partial"));
  EXPECT_TRUE(fs::exists(outside / "B.kivo-partial"));

  // The partial copy in DCIM is already gone, which leaves the two in .hidden and _verification.
  EXPECT_EQ(clear_partial_copies(tmp.path(), {}, platform::real_files()),
            2u);  // .hidden and _verification too
  EXPECT_TRUE(fs::exists(tmp / "DCIM" / "C0001.MP4.KIVO-PARTIAL"));
  EXPECT_TRUE(fs::exists(tmp / "DCIM" / "C0002.MP4"));
  EXPECT_EQ(clear_partial_copies(tmp / "missing", {}, platform::real_files()), 0u);
}

// Files of the given sizes, sparse so gigabytes cost nothing.
void sized(const fs::path& p, std::uint64_t bytes) {
  // The file has to exist first, because resize_file does not create one.
  write_file(p, "");
  fs::resize_file(p, bytes);
}

constexpr std::uint64_t kGB = 1000ull * 1000 * 1000;

TEST(ClipsFolder, TheFolderWithTheFootageOrTheParentOfSimilarSiblings) {
  TempDir tmp;
  const fs::path card = tmp / "CARD01";
  write_file(card / "_verification" / "manifest.mhl", std::string(5000, 'x'));
  write_file(card / ".card-id", "1");
  write_file(card / ".hidden" / "big.bin", std::string(5000, 'x'));
  write_file(card / "C0001.MP4.kivo-partial", std::string(5000, 'x'));
  // Proof files, hidden entries and partial copies do not count as footage, however large, so the
  // card root itself is the answer.
  EXPECT_EQ(find_clips_folder(card), card);

  sized(card / "DCIM" / "100A" / "A.MP4", 10 * kGB);
  sized(card / "DCIM" / "101A" / "B.MP4", 1 * kGB);
  // With 10 GB against 1 GB the larger folder wins alone. At 3 GB, below, the siblings count as
  // similar and their parent answers.
  EXPECT_EQ(find_clips_folder(card), card / "DCIM" / "100A");
  sized(card / "DCIM" / "101A" / "B.MP4", 3 * kGB);
  EXPECT_EQ(find_clips_folder(card), card / "DCIM");
  // A single byte lying directly in DCIM is enough to stop it answering for its subfolders.
  sized(card / "DCIM" / "index.dat", 1);
  EXPECT_EQ(find_clips_folder(card), card / "DCIM" / "100A");
  fs::remove(card / "DCIM" / "index.dat");
  // An empty sibling has the same effect: 102A is not similar to the others, so the largest folder
  // answers again.
  fs::create_directory(card / "DCIM" / "102A");
  EXPECT_EQ(find_clips_folder(card), card / "DCIM" / "100A");
}

TEST(ClipsFolder, EqualFoldersAnswerTheOneListedLast) {
  TempDir tmp;
  sized(tmp / "X" / "A.MP4", 100);
  sized(tmp / "Y" / "deep" / "B.MP4", 100);
  sized(tmp / "Y" / "notes.txt", 1);  // Y holds bytes itself, so no parent answers
  // The folder the root's listing gives first is pushed first, so its records come last.
  auto root = platform::list_dir(tmp.path());
  ASSERT_TRUE(root);
  ASSERT_EQ(root->size(), 2u);
  const fs::path last = (*root)[0].name == "X" ? tmp / "X" : tmp / "Y" / "deep";
  EXPECT_EQ(find_clips_folder(tmp.path()), last);
}

TEST(ClipsFolder, StopsTenLevelsDown) {
  TempDir tmp;
  fs::path deep = tmp.path();
  // Builds d1/d2/.../d11. The file at depth 11 is the larger one, so it would win if that level
  // were listed.
  for (int i = 1; i <= 11; ++i) deep /= "d" + std::to_string(i);
  sized(deep / "A.MP4", 100);               // depth 11: never listed
  sized(deep.parent_path() / "B.MP4", 10);  // depth 10: listed
  EXPECT_EQ(find_clips_folder(tmp.path()), deep.parent_path());
}

}  // namespace
}  // namespace kivo::card

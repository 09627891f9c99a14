/*
 * Checks how names are sorted into media kinds, how the card walk answers on trees made in
 * temporary folders, and how mode words are read. The walk tests cover all three answers, with a
 * generous budget wherever the budget itself is not under test.
 */
#include "clips/media_kind.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "clips/contents_mode.h"
#include "testing/permissions.h"
#include "testing/temp_dir.h"

namespace kivo::clips {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Only the last extension counts: "archive.tar.mp4" is video and "video.mp4.bak" is not. "jpe" has
// a permitted length but is not in the table, "mpeg4" is too long, and the accented "m\xC3\xB5v"
// fills four bytes yet matches no entry.
TEST(MediaKind, ByTheLastExtensionOfThreeOrFourLetters) {
  struct Case {
    const char* name;
    MediaKind kind;
  };
  const Case cases[] = {
      {"A001C002.MOV", MediaKind::Video},    {"a001c002.mov", MediaKind::Video},
      {"A001C002.Mov", MediaKind::Video},    {"IMG_0001.JPG", MediaKind::Photo},
      {"ZOOM0001.WAV", MediaKind::Audio},    {"C0001M01.XML", MediaKind::Other},
      {"x.jpeg", MediaKind::Photo},          {"x.jpe", MediaKind::Other},
      {"x.mpeg4", MediaKind::Other},         {"archive.tar.mp4", MediaKind::Video},
      {"video.mp4.bak", MediaKind::Other},   {".mp4", MediaKind::Other},
      {"name.", MediaKind::Other},           {"README", MediaKind::Other},
      {"clip.m\xC3\xB5v", MediaKind::Other}, {"A.BRAW", MediaKind::Video},
      {"B.360", MediaKind::Video},           {"C.3FR", MediaKind::Photo},
      {"D.flac", MediaKind::Audio},          {"E.heic", MediaKind::Photo},
      {"F.wave", MediaKind::Audio},          {"G.insp", MediaKind::Video},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(media_kind(c.name), c.kind) << c.name;
    EXPECT_EQ(is_media_file(c.name), c.kind != MediaKind::Other) << c.name;
  }
}

// The clip inside .hidden is not met because dot-folders are not entered. The second half shows
// that a folder named like a clip is walked like any other, down to the WAV two levels below.
TEST(CardHasMedia, DotNamesAreNeverFootage) {
  TempDir tmp;
  write_file(tmp / ".DS_Store", "x");
  write_file(tmp / "._C0001.MP4", "x");
  write_file(tmp / ".hidden" / "C0001.MP4", "x");
  fs::create_directory(tmp / "clip.mp4");  // a folder, entered and not counted as media
  write_file(tmp / "clip.mp4" / "notes.txt", "x");
  EXPECT_EQ(card_has_media(tmp.path(), 20000), MediaPresence::Absent);
  write_file(tmp / "clip.mp4" / "deep" / "A.WAV", "x");
  EXPECT_EQ(card_has_media(tmp.path(), 20000), MediaPresence::Present);
}

// "linked" has no media extension and is not followed, so the clip behind it stays unseen; the
// file link counts by its own name, C0002.MP4.
TEST(CardHasMedia, LinksAreJudgedByNameAndNeverEntered) {
  TempDir tmp;
  write_file(tmp / "elsewhere" / "C0001.MP4", "x");
  fs::create_directory(tmp / "card");
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "card" / "linked");
  EXPECT_EQ(card_has_media(tmp / "card", 20000), MediaPresence::Absent);
  fs::create_symlink(tmp / "elsewhere" / "C0001.MP4", tmp / "card" / "C0002.MP4");
  EXPECT_EQ(card_has_media(tmp / "card", 20000), MediaPresence::Present);
}

TEST(CardHasMedia, UnreadableRootOrSpentBudgetIsUndetermined) {
  TempDir tmp;
  EXPECT_EQ(card_has_media(tmp / "missing", 20000), MediaPresence::Undetermined);
  for (const char* n : {"a.txt", "b.txt", "c.txt", "d.txt"}) write_file(tmp / n, "x");
  // Four files against a budget of 3 stop the walk at the fourth; a budget of 4 is just enough to
  // finish it.
  EXPECT_EQ(card_has_media(tmp.path(), 3), MediaPresence::Undetermined);
  EXPECT_EQ(card_has_media(tmp.path(), 4), MediaPresence::Absent);
}

TEST(CardHasMedia, AnUnreadableSubfolderIsPassedOver) {
  TempDir tmp;
  write_file(tmp / "locked" / "x.txt", "x");
  write_file(tmp / "open" / "C0001.MP4", "x");
  ::chmod((tmp / "locked").c_str(), 0);
  {
    // A privileged user can list a folder even with mode 0, so the check is skipped unless that
    // override can be dropped.
    testing::PermissionsApply perms;
    if (!perms.ok()) GTEST_SKIP() << "cannot drop the permission override";
    EXPECT_EQ(card_has_media(tmp.path(), 20000), MediaPresence::Present);
  }
  ::chmod((tmp / "locked").c_str(), 0755);
}

// Both spellings select media mode, yet each keeps its own display name. Spaces around the word
// are ignored, but one inside it makes it unknown.
TEST(ContentsMode, MediaAndItsOlderNameAgainstEverythingElse) {
  for (const char* t : {"media", "MEDIA", "  media \t", "clips", "Clips"}) {
    EXPECT_TRUE(is_media_contents(t)) << t;
  }
  for (const char* t : {"medias", "full", "", "clip", "me dia"}) {
    EXPECT_FALSE(is_media_contents(t)) << t;
  }
  EXPECT_EQ(contents_mode_name(" Media "), "media only");
  EXPECT_EQ(contents_mode_name("CLIPS"), "clips & photos");
  for (const char* t : {"", "full", "anything"}) EXPECT_EQ(contents_mode_name(t), "full structure");
}

}  // namespace
}  // namespace kivo::clips

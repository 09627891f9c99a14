/*
 * Builds a small card folder with its manifest, then damages files, paths or the manifest itself
 * and checks whether check_archive_manifest counts each entry as verified, mismatched or missing.
 * The fixture's manifest comes from proof::write_manifest_mhl, so writer and reader are tested
 * against each other; entries that writer would not produce are put together with entry and
 * hashlist. Most tests go through check(), which records the progress calls. The stop tests call
 * the function directly, because they need a callback or file system of their own.
 */
#include "reverify/archive_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/hash.h"
#include "proof/manifest.h"
#include "testing/fault_fs.h"
#include "testing/temp_dir.h"

namespace kivo::reverify {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Call {
  std::uint64_t done, total;
  std::string file;
  // ElementsAre needs this equality to compare recorded calls with expected ones.
  bool operator==(const Call&) const = default;
};

// A card folder as an offload leaves it: the copies and _verification/manifest.mhl.
class ArchiveCheckTest : public ::testing::Test {
 protected:
  // The order matters: add fills records_, and the manifest is written from them last, once its
  // folder exists.
  void SetUp() override {
    card_ = tmp_ / "Client" / "CARD_A001";
    // The 17 extra bytes give the file an uneven tail, and its length leaves room for the damage
    // another test does at 2 MiB. The JPG below is empty, so a file of zero bytes is covered too.
    add("A001/CLIP0001.MOV", testing::random_bytes(3 * 1024 * 1024 + 17, 1));
    add("A001/CLIP0002.MOV", testing::random_bytes(4096, 2));
    add("DCIM/R&D <1>.JPG", "");
    fs::create_directories(manifest().parent_path());
    ASSERT_TRUE(proof::write_manifest_mhl(manifest(), records_, platform::real_files()));
  }
  void add(const std::string& rel, const std::string& bytes) {
    fs::create_directories((card_ / rel).parent_path());
    testing::write_file(card_ / rel, bytes);
    // The hash is taken from the bytes in memory and not read back, so a later disagreement can
    // only come from what is on the disk.
    records_.push_back({rel, xxh3_128(bytes.data(), bytes.size()), {true}, bytes.size(), {}});
  }
  fs::path manifest() const { return card_ / "_verification" / "manifest.mhl"; }
  Result<ArchiveCheck> check(std::optional<fs::path> root = std::nullopt) {
    // Cleared on each run, so a test that checks several times sees the calls of the last run
    // only.
    calls_.clear();
    return check_archive_manifest(
        manifest(), root,
        [&](std::uint64_t d, std::uint64_t t, const std::string& f) {
          calls_.push_back({d, t, f});
        },
        stop_, platform::default_file_system());
  }
  void write_manifest(const std::string& text) { testing::write_file(manifest(), text); }

  testing::TempDir tmp_;
  fs::path card_;
  std::vector<proof::FileRecord> records_;
  std::vector<Call> calls_;
  // GoogleTest builds a new fixture for each test, so a stop set in one does not reach the next.
  std::atomic<bool> stop_{false};
};

TEST_F(ArchiveCheckTest, IntactBackupVerifiesEveryFileInManifestOrder) {
  testing::write_file(card_ / "A001" / "EXTRA.MOV", "not listed");  // ignored
  auto got = check();
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->total, 3u);
  EXPECT_EQ(got->verified, 3u);
  EXPECT_THAT(got->mismatched, IsEmpty());
  EXPECT_THAT(got->missing, IsEmpty());
  // Each call comes before its entry is checked, so `done` starts at 0; the closing call has done
  // equal to total and no file name.
  EXPECT_THAT(calls_, ElementsAre(Call{0, 3, "A001/CLIP0001.MOV"}, Call{1, 3, "A001/CLIP0002.MOV"},
                                  Call{2, 3, "DCIM/R&D <1>.JPG"}, Call{3, 3, ""}));
}

TEST_F(ArchiveCheckTest, FlippedByteIsMismatchedAndLostFileIsMissing) {
  std::string bytes = testing::read_file(card_ / "A001/CLIP0001.MOV");
  // One bit changes and the length stays the same, so only the hash can reveal it.
  bytes[2 * 1024 * 1024] ^= 0x01;
  testing::write_file(card_ / "A001/CLIP0001.MOV", bytes);
  fs::remove(card_ / "A001/CLIP0002.MOV");
  auto got = check();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->total, 3u);
  // The one left is the empty JPG.
  EXPECT_EQ(got->verified, 1u);
  EXPECT_THAT(got->mismatched, ElementsAre("A001/CLIP0001.MOV"));
  EXPECT_THAT(got->missing, ElementsAre("A001/CLIP0002.MOV"));
}

TEST_F(ArchiveCheckTest, UnreadableFileIsMissing) {
  fs::remove(card_ / "A001/CLIP0002.MOV");
  fs::create_directory(card_ / "A001/CLIP0002.MOV");  // opens, but reading fails
  auto got = check();
  ASSERT_TRUE(got);
  // The entries before and after the unreadable one still verify: a single failure does not end
  // the check.
  EXPECT_EQ(got->verified, 2u);
  EXPECT_THAT(got->missing, ElementsAre("A001/CLIP0002.MOV"));
}

TEST_F(ArchiveCheckTest, DamagedOrUnreadableManifestIsAnErrorNotAPartialAnswer) {
  std::string text = testing::read_file(manifest());
  // The cut falls inside the second entry, so the first one is still complete in the text.
  write_manifest(text.substr(0, text.find("CLIP0002")));  // torn after the first entry
  auto torn = check();
  ASSERT_FALSE(torn);
  EXPECT_EQ(torn.error().kind, ErrorKind::kInvalidInput);
  EXPECT_NE(torn.error().text.find("the checksum manifest is damaged"), std::string::npos);
  // The manifest is parsed as a whole before any file is looked at, so not even the intact first
  // entry was reported.
  EXPECT_THAT(calls_, IsEmpty());

  // The byte 0xFF occurs nowhere in valid UTF-8, so the text is refused before it is parsed.
  write_manifest("<hashlist>\xff</hashlist>");
  auto not_utf8 = check();
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().text, "stream did not contain valid UTF-8");

  fs::remove(manifest());
  auto absent = check();
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind, ErrorKind::kSystem);
  EXPECT_EQ(absent.error().text, "No such file or directory (os error 2)");
}

TEST_F(ArchiveCheckTest, ManifestWithoutFilesAnswersTotalZero) {
  ASSERT_TRUE(proof::write_manifest_mhl(manifest(), {}, platform::real_files()));
  auto got = check();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->total, 0u);
  EXPECT_EQ(got->verified, 0u);
  // The loop over the entries never runs, but the closing call is still made, so a caller always
  // learns that the check is over.
  EXPECT_THAT(calls_, ElementsAre(Call{0, 0, ""}));
}

// Both arguments go in as they are, without escaping, so a test controls the exact XML the parser
// sees.
std::string entry(const std::string& path, const std::string& hash_xml) {
  return "<hash><path size=\"1\">" + path + "</path>" + hash_xml + "</hash>";
}
std::string hashlist(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\"><hashes>" +
         entries + "</hashes></hashlist>\n";
}

TEST_F(ArchiveCheckTest, Xxh3EntriesAreCheckedWithTheSixtyFourBitHash) {
  testing::write_file(card_ / "abc.txt", "abc");
  // 78af5f94892f3950 is what `xxhsum -H3` prints for "abc"; 128-bit values stay 128-bit.
  write_manifest(hashlist(entry("abc.txt", "<xxh3 action=\"original\">78AF5F94892F3950</xxh3>") +
                          entry("abc.txt", "<xxh3>  +0078af5f94892f3950\n</xxh3>") +
                          entry("abc.txt", "<xxh128>06b05ab6733a618578af5f94892f3950</xxh128>") +
                          entry("abc.txt", "<xxh3>06b05ab6733a618578af5f94892f3950</xxh3>") +
                          entry("abc.txt", "<xxh3>0000000000000001</xxh3>")));
  auto got = check();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->total, 5u);
  EXPECT_EQ(got->verified, 3u);
  EXPECT_THAT(got->missing, ElementsAre("abc.txt"));  // a 128-bit value is no 64-bit hash
  EXPECT_THAT(got->mismatched, ElementsAre("abc.txt"));
}

TEST_F(ArchiveCheckTest, EntriesThatCannotBeCheckedAreCountedAsMissing) {
  testing::write_file(card_ / "abc.txt", "abc");
  const std::string good = "<xxh128>06b05ab6733a618578af5f94892f3950</xxh128>";
  // The first entry's file exists and only its md5 is unusable. "-12" is no hash value, and a 1
  // followed by 32 zeros needs 33 hex digits, one more than 128 bits hold.
  write_manifest(hashlist(entry("abc.txt", "<md5>900150983cd24fb0d6963f7d28e17f72</md5>") +
                          entry("bad-hex.txt", "<xxh128>-12</xxh128>") +
                          entry("wide.txt", "<xxh128>1" + std::string(32, '0') + "</xxh128>") +
                          entry("R&amp;amp;lt;D", good) + entry("abc.txt", good)));
  auto got = check();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->total, 5u);
  EXPECT_EQ(got->verified, 1u);
  // The escapes are undone exactly once: "R&amp;amp;lt;D" becomes "R&amp;lt;D" and is not decoded
  // again. No file has that name, so it counts as missing.
  EXPECT_THAT(got->missing, ElementsAre("abc.txt", "bad-hex.txt", "wide.txt", "R&amp;lt;D"));
}

TEST_F(ArchiveCheckTest, PathsOutsideTheCardFolderAreNeverRead) {
  // A file outside the backup whose hash the manifest names: it must not be vouched for.
  testing::write_file(tmp_ / "Client" / "outside.bin", "abc");
  const std::string abc = "<xxh128>06b05ab6733a618578af5f94892f3950</xxh128>";
  const std::string abs = (tmp_ / "Client" / "outside.bin").string();
  // The four ways out are a leading "..", one that climbs further than it went down, an absolute
  // path and an empty one. The first three lead to a file whose hash matches, so reading it would
  // show up as verified.
  write_manifest(hashlist(entry("../outside.bin", abc) + entry("A001/../../outside.bin", abc) +
                          entry(abs, abc) + entry("", abc)));
  auto got = check();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->total, 4u);
  EXPECT_EQ(got->verified, 0u);
  // Refused paths are reported just as the manifest spells them.
  EXPECT_THAT(got->missing, ElementsAre("../outside.bin", "A001/../../outside.bin", abs, ""));
}

TEST_F(ArchiveCheckTest, LinksOutOfTheCardFolderAreNotFollowed) {
  // A copy replaced by a link to a file elsewhere (or a folder linked away) holds nothing of
  // the backup: reading through the link would vouch for bytes the backup does not have.
  fs::create_directories(tmp_ / "elsewhere");
  testing::write_file(tmp_ / "elsewhere" / "abc.txt", "abc");
  fs::create_symlink(tmp_ / "elsewhere" / "abc.txt", card_ / "file-link.txt");
  fs::create_directory_symlink(tmp_ / "elsewhere", card_ / "DIRLINK");
  testing::write_file(card_ / "abc.txt", "abc");
  const std::string abc = "<xxh128>06b05ab6733a618578af5f94892f3950</xxh128>";
  // In the second entry the link is a folder in the middle of the path, so looking at the last
  // part alone would miss it. The "./" of the third is harmless, and that file must verify.
  write_manifest(hashlist(entry("file-link.txt", abc) + entry("DIRLINK/abc.txt", abc) +
                          entry("./abc.txt", abc)));
  auto got = check();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->total, 3u);
  EXPECT_EQ(got->verified, 1u);
  EXPECT_THAT(got->missing, ElementsAre("file-link.txt", "DIRLINK/abc.txt"));
}

TEST_F(ArchiveCheckTest, StopEndsBeforeTheNextFileWithNoAnswer) {
  auto got = check_archive_manifest(
      manifest(), std::nullopt,
      [&](std::uint64_t done, std::uint64_t, const std::string&) {
        // The callback runs on the caller's thread just before the second file is hashed. The stop
        // is seen either while waiting for that hash or, if the hash is quicker, ahead of the
        // third entry; both give the same error.
        if (done == 1) stop_ = true;  // set while the second file is being read
      },
      stop_, platform::default_file_system());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::kInterrupted);
  EXPECT_EQ(got.error().text, "archive check stopped - nothing was changed");
}

TEST_F(ArchiveCheckTest, StopEndsTheCheckInsideTheManifestRead) {
  // The hook runs on the check's worker thread, which may outlive the call, so the gate and the
  // flag are shared pointers that the hook holds by value.
  auto faults = std::make_shared<testing::FaultFs>();
  auto gate = std::make_shared<testing::Gate>();
  auto first = std::make_shared<std::atomic<bool>>(true);
  // The read of the manifest holds after its first block, as a drive that stopped answering.
  faults->after_source_read = [this, gate, first](const fs::path&, std::uint64_t) {
    // Only the first read is held; the exchange lets any later one through.
    if (!first->exchange(false)) return;
    stop_ = true;
    gate->wait();
  };
  // That this call returns at all is the main proof: the gate is still closed, so the check cannot
  // have waited for the read.
  auto got = check_archive_manifest(manifest(), std::nullopt, {}, stop_, faults);
  // Lets the abandoned thread go on. It comes before the assertions, because a failing ASSERT
  // leaves the test at once and the thread would stay blocked.
  gate->release();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::kInterrupted);
  EXPECT_EQ(got.error().text, "archive check stopped - nothing was changed");
}

TEST_F(ArchiveCheckTest, RootFolderGivenOrDerived) {
  // Given: the manifest's paths are read below that folder instead.
  fs::copy(card_, tmp_ / "moved", fs::copy_options::recursive);
  // With the originals gone, three verified files can only have come from the given root.
  fs::remove_all(card_ / "A001");
  auto moved = check(tmp_ / "moved");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->verified, 3u);

  // A manifest named without any folder: its paths are relative to the current folder.
  fs::path here = fs::current_path();
  fs::current_path(tmp_ / "moved");
  // The manifest moves up beside the card's folders, so that its bare name has no parent folder
  // and the check falls back to ".".
  fs::rename(tmp_ / "moved" / "_verification" / "manifest.mhl", tmp_ / "moved" / "manifest.mhl");
  auto bare = check_archive_manifest("manifest.mhl", std::nullopt, {}, stop_,
                                     platform::default_file_system());
  // The current folder belongs to the whole process, so it is put back before an ASSERT can leave
  // the test.
  fs::current_path(here);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->verified, 3u);
}

}  // namespace
}  // namespace kivo::reverify

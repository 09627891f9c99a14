/*
 * Checks the card fingerprint against hash inputs built by hand, and against itself after changes
 * to a small card. The fixture writes two clips before each test, and put rewrites a file and then
 * sets its time, so a test can vary the name, size or time alone. A card without a fingerprint
 * shows up as the text "none".
 */
#include "card/fingerprint.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/hash.h"
#include "platform/file_ops.h"
#include "platform/file_system.h"
#include "testing/temp_dir.h"

namespace kivo::card {
namespace {

namespace fs = std::filesystem;

class FingerprintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    put("DCIM/100MEDIA/C0001.MP4", "clip one", 1714558830);
    put("DCIM/100MEDIA/C0002.MP4", "clip two!", 1714558900);
  }
  void put(const std::string& rel, const std::string& bytes, std::int64_t secs) {
    testing::write_file(card_ / rel, bytes);
    // The fraction is absent from the inputs built below, so a fingerprint that hashed it or
    // rounded up would not match them.
    ASSERT_TRUE(platform::real_files().set_modified(card_ / rel, {secs, 700000000}));
  }
  std::string fp() { return compute_card_fingerprint(card_).value_or("none"); }

  testing::TempDir tmp_;
  // Built from tmp_, so it must stay declared after it.
  fs::path card_ = tmp_ / "card";
};

// Written apart from the code under test, so that the expected bytes do not depend on it.
std::string le64(std::uint64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

TEST_F(FingerprintTest, IsTheHashOfPathSizeAndWholeSecondsInWalkOrder) {
  // The sizes are those of the texts SetUp writes: "clip one" has 8 bytes, "clip two!" has 9.
  std::string input = "DCIM/100MEDIA/C0001.MP4" + le64(8) + le64(1714558830) +
                      "DCIM/100MEDIA/C0002.MP4" + le64(9) + le64(1714558900);
  EXPECT_EQ(fp(), to_hex(xxh3_128(input.data(), input.size())));
  // The same card seen at another mount point.
  fs::copy(card_, tmp_ / "elsewhere", fs::copy_options::recursive);
  for (auto name : {"C0001.MP4", "C0002.MP4"}) {
    // The copies are new files with write times of their own, so the originals' times are carried
    // over before comparing.
    auto t = platform::stat_file(card_ / "DCIM/100MEDIA" / name)->modified;
    ASSERT_TRUE(platform::real_files().set_modified(tmp_ / "elsewhere/DCIM/100MEDIA" / name, t));
  }
  EXPECT_EQ(compute_card_fingerprint(tmp_ / "elsewhere"), fp());
}

TEST_F(FingerprintTest, ChangesWithTheListingButNotWithHiddenFiles) {
  const std::string before = fp();
  put("._C0001.MP4", "resource fork", 5);
  put(".Spotlight-V100/store.db", "index", 5);
  put("DCIM/.thumbs/a.jpg", "x", 5);
  EXPECT_EQ(fp(), before);

  put("DCIM/100MEDIA/C0001.MP4", "clip one", 1714558831);  // touched
  EXPECT_NE(fp(), before);
  put("DCIM/100MEDIA/C0001.MP4", "clip one", 1714558830);
  EXPECT_EQ(fp(), before);  // fractions of a second do not count
  put("DCIM/100MEDIA/C0001.MP4", "clip 1!!", 1714558830);
  EXPECT_EQ(fp(), before);  // same size, same time: no content is read
  // Same time but 15 bytes instead of 8: only the size differs.
  put("DCIM/100MEDIA/C0001.MP4", "clip one longer", 1714558830);
  EXPECT_NE(fp(), before);
  // The first clip is put back first, so that the rename is the only difference left.
  put("DCIM/100MEDIA/C0001.MP4", "clip one", 1714558830);
  fs::rename(card_ / "DCIM/100MEDIA/C0002.MP4", card_ / "DCIM/100MEDIA/C0003.MP4");
  EXPECT_NE(fp(), before);
}

TEST_F(FingerprintTest, EmptyOrHiddenOnlyCardHashesNothingAndAnUnwalkableOneHasNone) {
  fs::remove_all(card_ / "DCIM");
  put(".hidden", "x", 1);
  EXPECT_EQ(fp(), "99aa06d3014798d86001c324468d497f");  // XXH3-128 of no input
  put("old.txt", "", -86400);                           // before 1970 counts as 0
  std::string input = "old.txt" + le64(0) + le64(0);
  EXPECT_EQ(fp(), to_hex(xxh3_128(input.data(), input.size())));
  EXPECT_EQ(compute_card_fingerprint(tmp_ / "absent"), std::nullopt);
}

}  // namespace
}  // namespace kivo::card

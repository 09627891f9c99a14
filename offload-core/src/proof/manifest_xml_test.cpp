// Manifests stay valid ASC MHL (checked with xmllint) whatever the dates, host and names hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "proof/manifest.h"
#include "testing/command.h"
#include "testing/temp_dir.h"

namespace kivo::proof {
namespace {

namespace fs = std::filesystem;

// Hash, size and verified flag are fixed because these tests vary only names and times; the 7
// shows up as size="7" in the expected text.
FileRecord rec(std::string path, std::optional<FileTime> modified = std::nullopt) {
  return {path, {0x1ULL, 0x2ULL}, {true}, 7, modified};
}

bool valid_text(const std::string& text) {
  testing::TempDir tmp;
  testing::write_file(tmp / "m.mhl", text);
  return testing::valid_mhl(tmp / "m.mhl");
}

TEST(ManifestXml, AModificationTimeInYearZeroIsLeftOut) {
  // 0000-06-01: the proof-file format can write it, but xs:dateTime has no year 0000.
  const FileTime year_zero{-62150000000, 0};
  // The second record has an ordinary time, to show that dropping one date leaves the others in
  // place.
  std::string text = manifest_mhl_text(
      {rec("A/one.MOV", year_zero), rec("A/two.MOV", FileTime{0, 0})}, {1714558830, 0}, "cart");
  EXPECT_EQ(text.find("0000-"), std::string::npos);
  EXPECT_NE(text.find("<path size=\"7\">A/one.MOV</path>"), std::string::npos);
  EXPECT_NE(text.find("lastmodificationdate=\"1970-01-01T00:00:00Z\""), std::string::npos);
  EXPECT_TRUE(valid_text(text));
}

TEST(ManifestXml, HostNamesXmlCannotCarryAreMadeSafe) {
  // Control characters and bytes that are not UTF-8 (an environment can hold both).
  std::string text = manifest_mhl_text({}, {1714558830, 0}, "bay\x01 7\xff\xef\xbf\xbe<x>");
  // The byte 0x01, the stray 0xFF and the three-byte U+FFFE each become a single U+FFFD, and the
  // markup after them is still escaped.
  EXPECT_NE(text.find("<hostname>bay\xef\xbf\xbd 7\xef\xbf\xbd\xef\xbf\xbd&lt;x&gt;</hostname>"),
            std::string::npos)
      << text;
  EXPECT_TRUE(valid_text(text));
}

TEST(ManifestXml, NamesXmlCannotCarryFailTheManifestAndKeepTheOldOne) {
  testing::TempDir tmp;
  const fs::path file = tmp / "manifest.mhl";
  ASSERT_TRUE(write_manifest_mhl(file, {rec("A/good.MOV")}, platform::real_files()));
  const std::string good = testing::read_file(file);
  // Two of the literals are split because "\xbe" or "\xbf" followed directly by "c" would be read
  // as one longer hex escape.
  for (std::string bad : {"A/non\xef\xbf\xbe"
                          "char.MOV",
                          "A/non\xef\xbf\xbf"
                          "char.MOV",
                          "A/bell\x07.MOV", "A/cr\rname.MOV", "A/not-utf8\xff.MOV"}) {
    EXPECT_FALSE(xml_can_carry(bad)) << bad;
    // The good record stands first, so a writer that checked names while writing would already
    // have begun on the file.
    EXPECT_FALSE(write_manifest_mhl(file, {rec("A/fine.MOV"), rec(bad)}, platform::real_files()))
        << bad;
    EXPECT_EQ(testing::read_file(file), good) << bad;
  }
  // These are the near misses of the rules: a tab is an allowed control, DEL lies above the
  // refused range, and characters of two and four bytes pass whole.
  for (std::string fine :
       {"A/tab\tname.MOV", "A/Ærø & <co>.MOV", "A/del\x7f.MOV", "A/\xf0\x9f\x8e\xac.MOV"}) {
    EXPECT_TRUE(xml_can_carry(fine)) << fine;
    ASSERT_TRUE(write_manifest_mhl(file, {rec(fine)}, platform::real_files())) << fine;
    EXPECT_TRUE(testing::valid_mhl(file)) << fine;
  }
}

}  // namespace
}  // namespace kivo::proof

/*
 * Pins the exact text of the manifest, the CSV list and the marker for hand-made records. The text
 * builders get fixed times and a fixed host, so whole strings can be compared. The write functions
 * run against a temporary folder on the real file system, where the manifest's clock and host
 * vary, so those tests look at validity or single elements instead.
 */
#include "proof/manifest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/command.h"
#include "testing/temp_dir.h"

namespace kivo::proof {
namespace {

namespace fs = std::filesystem;

// The parameters follow the order that reads best in a test; the braces below follow the field
// order of FileRecord, which differs.
FileRecord rec(std::string path, std::uint64_t size, Hash128 h, std::vector<bool> verified,
               std::optional<FileTime> modified = std::nullopt) {
  return {path, h, std::move(verified), size, modified};
}

TEST(Manifest, ExactTextValidAgainstTheSchema) {
  // The first record has half a second (500000000 ns), which must show as ".5". The second has no
  // time, a zero hash and a name with three characters that need escaping.
  std::vector<FileRecord> listed = {
      rec("A001/CLIP0001.MP4", 1234, {0x0123456789abcdefULL, 0x1ULL}, {true},
          FileTime{1714558830, 500000000}),
      rec("DCIM/R&D <1>.JPG", 0, {}, {true}),
  };
  std::string text = manifest_mhl_text(listed, {1714558830, 0}, "edit-bay \"2\"");
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
            "  <creatorinfo>\n"
            "    <creationdate>2024-05-01T10:20:30Z</creationdate>\n"
            "    <hostname>edit-bay &quot;2&quot;</hostname>\n"
            "    <tool version=\"0.7.16\">Kivo</tool>\n"
            "  </creatorinfo>\n"
            "  <processinfo>\n"
            "    <process>transfer</process>\n"
            "  </processinfo>\n"
            "  <hashes>\n"
            "    <hash>\n"
            "      <path size=\"1234\" lastmodificationdate=\"2024-05-01T10:20:30.5Z\">"
            "A001/CLIP0001.MP4</path>\n"
            "      <xxh128 action=\"original\" hashdate=\"2024-05-01T10:20:30Z\">"
            "0123456789abcdef0000000000000001</xxh128>\n"
            "    </hash>\n"
            "    <hash>\n"
            "      <path size=\"0\">DCIM/R&amp;D &lt;1&gt;.JPG</path>\n"
            "      <xxh128 action=\"original\" hashdate=\"2024-05-01T10:20:30Z\">"
            "00000000000000000000000000000000</xxh128>\n"
            "    </hash>\n"
            "  </hashes>\n"
            "</hashlist>\n");

  testing::TempDir tmp;
  // The written file carries the current time and this machine's name, so it is checked against
  // the schema and not against the text above.
  ASSERT_TRUE(write_manifest_mhl(tmp / "manifest.mhl", listed, platform::real_files()));
  EXPECT_TRUE(testing::valid_mhl(tmp / "manifest.mhl"));
  // Without records there is no hashes element, and the file is still valid.
  ASSERT_TRUE(write_manifest_mhl(tmp / "empty.mhl", {}, platform::real_files()));
  EXPECT_EQ(testing::read_file(tmp / "empty.mhl").find("<hashes>"), std::string::npos);
  EXPECT_TRUE(testing::valid_mhl(tmp / "empty.mhl"));
}

// HOSTNAME is process-wide state; the test ends with it unset.
TEST(Manifest, HostNameFallsBackToTheMachine) {
  testing::TempDir tmp;
  ::unsetenv("HOSTNAME");
  ASSERT_TRUE(write_manifest_mhl(tmp / "m.mhl", {}, platform::real_files()));
  std::string text = testing::read_file(tmp / "m.mhl");
  // Without the variable the name depends on the machine or ends as "unknown", so the test can
  // only demand that it is not empty.
  EXPECT_EQ(text.find("<hostname></hostname>"), std::string::npos);
  ::setenv("HOSTNAME", "cart-7", 1);
  ASSERT_TRUE(write_manifest_mhl(tmp / "m.mhl", {}, platform::real_files()));
  EXPECT_NE(testing::read_file(tmp / "m.mhl").find("<hostname>cart-7</hostname>"),
            std::string::npos);
  ::unsetenv("HOSTNAME");
}

TEST(Checksums, EveryRecordWithItsStateAndQuoting) {
  std::vector<FileRecord> records = {
      rec("A/one,two.MOV", 10, {0, 0xabc}, {true, false}, FileTime{0, 0}),
      rec("A/say \"hi\".MOV", 20, {}, {false, true}),
      rec("A/cr\rname.MOV", 30, {}, {true}),
  };
  // Destination 0 reads the first flag of each record: yes, NO, yes. The value 0xabc sits in the
  // low half of the hash, so it ends the 32 digits.
  EXPECT_EQ(checksums_csv_text(records, 0),
            "file,size_bytes,xxh3_128,modified_utc,verified\n"
            "\"A/one,two.MOV\",10,00000000000000000000000000000abc,1970-01-01T00:00:00Z,yes\n"
            "\"A/say \"\"hi\"\".MOV\",20,00000000000000000000000000000000,,NO\n"
            "A/cr\rname.MOV,30,00000000000000000000000000000000,,yes\n");
  // Index 5 is beyond every record's list and must be harmless; the 47 characters compared are the
  // header line with its LF.
  EXPECT_EQ(checksums_csv_text(records, 5).substr(0, 47),
            "file,size_bytes,xxh3_128,modified_utc,verified\n");
  // For destination 1 the first record's flag is false, so its row ends in NO just before the
  // second row begins.
  EXPECT_NE(checksums_csv_text(records, 1).find(",NO\n\"A/say"), std::string::npos);
  EXPECT_EQ(checksums_csv_text({}, 0), "file,size_bytes,xxh3_128,modified_utc,verified\n");
}

TEST(CompleteMarker, NineBytes) {
  testing::TempDir tmp;
  ASSERT_TRUE(write_complete_marker(tmp.path(), platform::real_files()));
  // Eight letters and one LF make the nine bytes.
  EXPECT_EQ(testing::read_file(tmp / ".complete"), "complete\n");
}

}  // namespace
}  // namespace kivo::proof

#include "exif/exif_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "exif/boxes.h"
#include "exif/tiff.h"
#include "testing/fixtures.h"
#include "testing/temp_dir.h"

namespace kivo::exif {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using kivo::testing::be32_bytes;
using kivo::testing::box;
using kivo::testing::read_file;
using kivo::testing::run_command;
using kivo::testing::shell_quote;
using kivo::testing::TempDir;
using kivo::testing::write_file;

// Images written by ffmpeg and tagged by exiftool, made once for the suite.
class ExifFixtures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!kivo::testing::have_tool("ffmpeg") || !kivo::testing::have_tool("exiftool")) return;
    dir_ = new TempDir;
    auto make = [](const std::string& name, const std::string& tags) {
      fs::path p = *dir_ / name;
      std::string q = shell_quote(p.string());
      int rc = run_command(
                   "ffmpeg -loglevel error -f lavfi -i color=c=red:s=16x16 -frames:v 1 "
                   "-pix_fmt rgb24 " +
                   q)
                   .exit_code;
      if (rc == 0 && !tags.empty()) {
        rc = run_command("exiftool -q -overwrite_original " + tags + " " + q).exit_code;
      }
      return rc == 0 ? read_file(p) : std::string();
    };
    // exiftool writes a JPEG's Exif big-endian after ffmpeg's JFIF segment; ffmpeg's TIFF is
    // little-endian. "RED" fits in its directory entry, the model lies at an offset.
    jpeg_ = make("tagged.jpg", "-Make=RED '-Model=KOMODO 6K'");
    tiff_ = make("tagged.tif", "'-Make=Canon   ' '-Model=EOS R5'");
    plain_jpeg_ = make("plain.jpg", "");
    no_tags_tiff_ = make("plain.tif", "");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (jpeg_.empty() || tiff_.empty()) GTEST_SKIP() << "needs ffmpeg and exiftool";
  }

  static std::optional<MediaMeta> read(std::string_view bytes) {
    MemorySource src(bytes);
    return read_exif_model(src);
  }

  static std::string raf(std::string_view jpeg, std::uint32_t offset, std::uint32_t length) {
    std::string header = "FUJIFILMCCD-RAW 0201FF383501";
    header.resize(84, ' ');
    header += be32_bytes(offset) + be32_bytes(length);
    return header + std::string(jpeg);
  }

  static std::string cr3(const std::vector<std::string>& moov_children,
                         const std::string& before = "") {
    std::string ftyp = box("ftyp", "crx "s + be32_bytes(1) + "crx isom");
    std::string moov;
    for (const auto& c : moov_children) moov += c;
    return ftyp + before + box("moov", moov) + box("mdat", "pixels");
  }
  static std::string canon_box(const std::vector<std::string>& children) {
    std::string payload(kCanonUuid);
    for (const auto& c : children) payload += c;
    return box("uuid", payload);
  }

  static inline TempDir* dir_ = nullptr;
  static inline std::string jpeg_, tiff_, plain_jpeg_, no_tags_tiff_;
};

TEST_F(ExifFixtures, JpegAndTiffWrittenByTools) {
  auto j = read(jpeg_);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->maker, "RED");
  EXPECT_EQ(j->model, "KOMODO 6K");
  ASSERT_EQ(jpeg_.substr(2, 2), "\xFF\xE0");  // the Exif segment follows an APP0 segment
  EXPECT_EQ(find_tiff_header(jpeg_), jpeg_.find("Exif\0\0"s) + 6);

  auto t = read(tiff_);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->maker, "Canon");  // spaces before the zero bytes dropped
  EXPECT_EQ(t->model, "EOS R5");

  // Through a real file as well.
  auto f = read_exif_model(*dir_ / "tagged.jpg");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->model, "KOMODO 6K");
}

TEST_F(ExifFixtures, NoAnswerWithoutTagsOrHeader) {
  EXPECT_FALSE(read(plain_jpeg_));    // reaches its scan before any Exif segment
  EXPECT_FALSE(read(no_tags_tiff_));  // a TIFF without Make and Model
  EXPECT_FALSE(read(jpeg_.substr(0, 11)));
  EXPECT_FALSE(read(""));
  EXPECT_FALSE(read_exif_model(*dir_ / "missing.jpg"));
  // A JPEG whose Exif segment starts after the first 64 KiB.
  std::string comment = "\xFF\xFE"s + "\xFF\xFF" + std::string(65533, 'c');
  EXPECT_FALSE(read(jpeg_.substr(0, 2) + comment + jpeg_.substr(2)));
  std::string small = "\xFF\xFE"s + "\xEA\x60" + std::string(59998, 'c');
  EXPECT_TRUE(read(jpeg_.substr(0, 2) + small + jpeg_.substr(2)));
  // Every truncation of a real file is read without harm.
  for (std::size_t n = 0; n < jpeg_.size(); n += 7) read(jpeg_.substr(0, n));
}

TEST_F(ExifFixtures, PanasonicRawHeader) {
  std::string rw2 = tiff_;
  rw2.replace(0, 4, "IIU\0"s);
  auto m = read(rw2);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->model, "EOS R5");
}

TEST_F(ExifFixtures, FujifilmRawPreview) {
  auto m = read(raf(jpeg_, 92, static_cast<std::uint32_t>(jpeg_.size())));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->model, "KOMODO 6K");
  EXPECT_FALSE(read(raf(jpeg_, 92, 0)));
  EXPECT_FALSE(read(raf(jpeg_, 0, 100)));
  EXPECT_FALSE(read(raf(jpeg_, 92, 16 * 1024 * 1024 + 1)));
  EXPECT_TRUE(read(raf(jpeg_, 92, 16 * 1024 * 1024)));  // the length may run past the file
  EXPECT_FALSE(read(raf(jpeg_, 0xFFFFFFF0u, 1000)));
  EXPECT_FALSE(read(raf(jpeg_, 92, 100).substr(0, 90)));  // header cut short
}

TEST_F(ExifFixtures, CanonCr3MetadataBox) {
  std::string cmt1 = box("CMT1", tiff_);
  auto m = read(cr3({box("mvhd", "x"), canon_box({box("CNCV", "v"), cmt1})},
                    box("free", std::string(20, '\0'))));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->maker, "Canon");
  EXPECT_EQ(m->model, "EOS R5");
  // A Canon box without CMT1 lets the search go on with the next one.
  EXPECT_TRUE(read(cr3({canon_box({box("CNCV", "v")}), canon_box({cmt1})})));
  // The first CMT1 decides, even without the two tags.
  EXPECT_FALSE(read(cr3({canon_box({box("CMT1", no_tags_tiff_), cmt1}), canon_box({cmt1})})));
  // Only the first moov is looked at.
  std::string two = cr3({box("free", "")}) + box("moov", canon_box({cmt1}));
  EXPECT_FALSE(read(two));
  // A box size below its header, or a 64-bit size, on the way to the moov.
  std::string bad = cr3({canon_box({cmt1})});
  bad.replace(0, 4, be32_bytes(4));
  EXPECT_FALSE(read(bad));
  std::string large = "\0\0\0\1free"s + kivo::testing::be64_bytes(20) + "pad!";
  EXPECT_TRUE(read(cr3({canon_box({cmt1})}, large)));
  // A moov payload that runs past the end of the file cannot be read exactly.
  std::string cut = cr3({canon_box({cmt1})});
  EXPECT_FALSE(read(cut.substr(0, cut.size() - 20)));
}

TEST(TiffDirectory, EntryRulesAndBounds) {
  // Little-endian, directory at 8 claiming 5 entries of which two are present.
  auto entry = [](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::string value) {
    std::string e = {static_cast<char>(tag & 0xFF), static_cast<char>(tag >> 8),
                     static_cast<char>(type), 0};
    e += std::string{static_cast<char>(count), 0, 0, 0};
    value.resize(4, '\0');
    return e + value;
  };
  std::string t = "II*\0\x08\0\0\0"s + "\x05\0"s + entry(271, 2, 4, "Abc\0"s) +
                  entry(272, 3, 4, "Zzz\0"s) + entry(272, 2, 3, "R5\0"s);
  auto m = read_ifd_make_model(t, 0);
  EXPECT_EQ(m.maker, "Abc");
  EXPECT_EQ(m.model, "R5");  // the entry of the wrong type was skipped
  // An offset value that runs past the buffer is skipped.
  std::string far = "II*\0\x08\0\0\0"s + "\x01\0"s + entry(272, 2, 10, "\xF0\0\0\0"s);
  EXPECT_TRUE(read_ifd_make_model(far, 0).empty());
  EXPECT_TRUE(read_ifd_make_model("II*\0\xF0\0\0\0"s, 0).empty());  // directory outside
  EXPECT_TRUE(read_ifd_make_model("XX*\0\x08\0\0\0\0\0"s, 0).empty());
  EXPECT_TRUE(read_ifd_make_model("II*\0"s, 0).empty());
  EXPECT_TRUE(read_ifd_make_model("II*\0\x08\0\0\0"s, 20).empty());
  // JPEG marker walks that end early.
  EXPECT_FALSE(find_tiff_header("\xFF\xD8\xFF\xDA\0\x02"s));
  EXPECT_FALSE(
      find_tiff_header("\xFF\xD8\xFF\xE1\xFF\xFF"
                       "Exif"s));  // runs past the buffer
  EXPECT_FALSE(find_tiff_header("\xFF\xD8\x00\xE1\0\x02"s));
  EXPECT_FALSE(find_tiff_header("\xFF\xD8\xFF\xE0\0\x01"s));
}

TEST(ChildBoxes, SizesAndEnds) {
  using kivo::testing::be64_bytes;
  std::string two = box("abcd", "xy") + box("efgh", "");
  auto list = child_boxes(two);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].type, fourcc("abcd"));
  EXPECT_EQ(list[0].payload, 8u);
  EXPECT_EQ(list[0].end, 10u);
  EXPECT_EQ(list[1].end, two.size());
  // Size 0 runs to the end; size 1 takes a 64-bit size.
  auto zero = child_boxes(box("aaaa", "") + "\0\0\0\0bbbbrest"s);
  ASSERT_EQ(zero.size(), 2u);
  EXPECT_EQ(zero[1].payload, 16u);
  EXPECT_EQ(zero[1].end, 20u);
  auto large = child_boxes("\0\0\0\1larg"s + be64_bytes(18) + "xy");
  ASSERT_EQ(large.size(), 1u);
  EXPECT_EQ(large[0].payload, 16u);
  EXPECT_EQ(large[0].end, 18u);
  // Ends of the list: a 64-bit size below 16, one that would wrap, a size below 8, a box past
  // the buffer, a 64-bit header cut short.
  EXPECT_TRUE(child_boxes("\0\0\0\1larg"s + be64_bytes(15) + "x").empty());
  EXPECT_EQ(child_boxes(box("keep", "") + "\0\0\0\1larg"s + be64_bytes(~0ull - 3)).size(), 1u);
  EXPECT_TRUE(child_boxes("\0\0\0\7abcdefgh"s).empty());
  EXPECT_TRUE(child_boxes(be32_bytes(100) + "abcd").empty());
  EXPECT_TRUE(child_boxes("\0\0\0\1larg\0\0"s).empty());
}

}  // namespace
}  // namespace kivo::exif

/*
 * Checks the clip readers against small clips put together in memory from nested box strings. Most
 * cases pass through read, which runs the full path from the sniff to the result; a few call one
 * box reader directly. Files on disk are used for the clips made by ffmpeg and for the path
 * overload at the end. Several cases come in pairs, one just inside a limit and one just outside.
 */
#include "media/clip_meta.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exif/boxes.h"
#include "testing/fixtures.h"
#include "testing/temp_dir.h"

namespace kivo::media {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using kivo::testing::be16_bytes;
using kivo::testing::be32_bytes;
using kivo::testing::box;
using kivo::testing::full_box;
using kivo::testing::run_command;
using kivo::testing::shell_quote;
using kivo::testing::TempDir;

// The source works on the caller's bytes; a temporary argument lives until the whole call has
// returned.
std::optional<exif::MediaMeta> read(std::string_view bytes) {
  exif::MemorySource src(bytes);
  return read_clip_metadata(src);
}

// Puts "ftyp" at offset 4, without which the input would be scanned as a file with no boxes. It
// also counts as the first top-level box.
std::string ftyp() { return box("ftyp", "isom"s + be32_bytes(0x200) + "isommp41"); }

// QuickTime metadata: a keys table and an item list whose items name keys by 1-based index.
std::string keys_box(const std::vector<std::string>& keys, std::uint32_t claimed = 0) {
  std::string payload = std::string(4, '\0') + be32_bytes(claimed ? claimed : keys.size());
  // A key string begins with its four-letter namespace, which the 8 already covers, hence the - 4.
  // "mdtamodel" gets size 13: four bytes of size, four of namespace and five of name.
  for (const auto& k : keys)
    payload += be32_bytes(static_cast<std::uint32_t>(8 + k.size() - 4)) + k;
  return box("keys", payload);
}
// The key index stands where a box has its four-letter type. The two numbers before the text are
// the eight bytes that the reader skips.
std::string item(std::uint32_t index, std::string_view text) {
  std::string data = box("data", be32_bytes(1) + be32_bytes(0) + std::string(text));
  return be32_bytes(static_cast<std::uint32_t>(8 + data.size())) + be32_bytes(index) + data;
}

TEST(ClipMetadata, ClipsWrittenByFfmpeg) {
  // These cases test the readers on files from a real muxer, not on the helpers' idea of the
  // format, so they need the tool installed.
  if (!kivo::testing::have_tool("ffmpeg")) GTEST_SKIP() << "needs ffmpeg";
  TempDir dir;
  struct Case {
    std::string name, flags, maker, model;
  } cases[] = {
      // QuickTime keys in moov/udta/meta, a full box.
      {"keys.mov", "-movflags use_metadata_tags", "Canon", "EOS R5"},
      {"keys.mp4", "-movflags use_metadata_tags", "Sony", "ILCE-7M4"},
      // QuickTime user-data text boxes.
      {"udta.mov", "", "Nikon", "Z 8"},
  };
  for (const auto& c : cases) {
    fs::path p = dir / c.name;
    ASSERT_EQ(run_command("ffmpeg -loglevel error -f lavfi -i testsrc=s=32x32:d=0.1 -c:v mpeg4 "
                          "-metadata make=" +
                          shell_quote(c.maker) + " -metadata model=" + shell_quote(c.model) + " " +
                          c.flags + " " + shell_quote(p.string()))
                  .exit_code,
              0);
    auto m = read_clip_metadata(p);
    ASSERT_TRUE(m) << c.name;
    EXPECT_EQ(m->maker, c.maker) << c.name;
    EXPECT_EQ(m->model, c.model) << c.name;
  }
}

TEST(ClipMetadata, MetaBoxInMoovWithAndWithoutVersion) {
  // Item 2 comes before item 1, so the test fails if items are matched to keys by position instead
  // of by index.
  std::string meta = box("hdlr", std::string(20, '\0')) +
                     keys_box({"mdtacom.apple.quicktime.make", "mdtacom.apple.quicktime.model"}) +
                     box("ilst", item(2, "iPhone 15 Pro") + item(1, "Apple"));
  // full_box adds the version and flags, so the two layouts exercise both start offsets in
  // read_mp4_meta.
  for (const std::string& layout : {box("meta", meta), full_box("meta", meta)}) {
    auto m = read(ftyp() + box("moov", box("mvhd", "") + layout));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->maker, "Apple");
    EXPECT_EQ(m->model, "iPhone 15 Pro");
  }
}

TEST(ClipMetadata, KeyTableBoundedAt256) {
  // The model key is number 300 and the claimed count is 1000. The reader stops at 256 keys, so an
  // item with index 300 points at nothing.
  std::vector<std::string> keys(299, "mdtaother");
  keys.push_back("mdtamodel");
  std::string many = keys_box(keys, 1000);
  EXPECT_FALSE(read(ftyp() + box("meta", many + box("ilst", item(300, "X-T5")))));
  // Index 199 is key number 200, which lies inside the bound, so the same oversized table now
  // gives a model.
  keys[199] = "mdtamodel";
  auto m = read(ftyp() + box("meta", keys_box(keys, 1000) + box("ilst", item(200, "X-T5"))));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->model, "X-T5");
}

TEST(ClipMetadata, GoProFirmware) {
  struct Case {
    std::string firmware, model;
  } cases[] = {{"HD9.01.01.70.00", "HERO9"},
               {"H24.01.01.10.00", "HERO13"},
               {"HX.01", "HERO+"},
               {"ZZ1.00", "GoPro"}};
  // The cases cover three-letter prefixes, the two-letter HX and an unknown prefix, which falls
  // back to "GoPro" as the model.
  for (const auto& c : cases) {
    auto m = read(ftyp() + box("moov", box("udta", box("FIRM", c.firmware + "\0"s))));
    ASSERT_TRUE(m) << c.firmware;
    EXPECT_EQ(m->maker, "GoPro");
    EXPECT_EQ(m->model, c.model) << c.firmware;
  }
}

TEST(ClipMetadata, NikonTagBox) {
  auto tag = [](std::uint32_t number, std::uint16_t type, std::string value) {
    // The count is in values, not bytes: the two bytes of a type 3 value count as one.
    std::uint32_t count = type == 3 ? value.size() / 2 : value.size();
    return be32_bytes(number) + be16_bytes(type) + be32_bytes(count) + value;
  };
  // Tag 7 comes first, so the walk must work out its length correctly, 10 bytes of header and 2 of
  // value, to reach the maker.
  std::string tags = tag(7, 3, "\0\1"s) + tag(1, 2, "NIKON\0"s) + tag(2, 2, "NIKON Z 6_2\0"s);
  auto m = read(ftyp() + box("moov", box("udta", box("NCDT", box("NCTG", tags)))));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->maker, "NIKON");
  EXPECT_EQ(m->model, "NIKON Z 6_2");
  // A tag type outside 1..13 stops the walk before the model.
  std::string bad = tag(1, 2, "NIKON\0"s) + tag(9, 14, "") + tag(2, 2, "Z 9\0"s);
  auto b = read_udta(box("NCDT", box("NCTG", bad)));
  EXPECT_EQ(b.maker, "NIKON");
  EXPECT_FALSE(b.model);
  // A count that runs past the box stops it too.
  EXPECT_FALSE(read_udta(box("NCDT", box("NCTG", be32_bytes(2) + be16_bytes(2) +
                                                     be32_bytes(0xFFFFFFFF) + "Z 9")))
                   .model);
}

TEST(ClipMetadata, UserDataTextAndUuidXml) {
  // The length 3 matches "Z 9" and the two bytes after it are the language code, which must not
  // show up in the text.
  std::string mod = box("\xA9mod", be16_bytes(3) + be16_bytes(0x55c4) + "Z 9");
  std::string mak = box("\xA9mak", "Nikon");  // no length prefix: the whole payload
  auto u = read_udta(mak + mod);
  EXPECT_EQ(u.maker, "Nikon");
  EXPECT_EQ(u.model, "Z 9");

  std::string xml =
      "<?xml?><NonRealTimeMeta><Device modelName=\"ILCE-7M4\" "
      "serialNo=\"1\"/></NonRealTimeMeta>";
  // Sixteen bytes of 0x11 are not the Canon id, so the payload is searched for attributes. The XML
  // names no maker, so that field must stay empty.
  auto m = read(ftyp() + box("uuid", std::string(16, '\x11') + xml));
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->maker);
  EXPECT_EQ(m->model, "ILCE-7M4");
  // A Canon box without a model names the maker only.
  auto c = read_uuid_box(std::string(exif::kCanonUuid) + box("CNCV", "x"));
  EXPECT_EQ(c.maker, "Canon");
  EXPECT_FALSE(c.model);
}

TEST(ClipMetadata, TopLevelBoxLimits) {
  // The two literals are joined before substr applies, so 7 bytes remain, ending in "fty". With
  // "abcd" that makes 11, one short of the 12 that the sniff needs.
  EXPECT_FALSE(
      read("\0\0\0\x0b"
           "ftypisom"s.substr(0, 7) +
           "abcd"));  // 11 bytes
  EXPECT_FALSE(read(std::string(11, 'x')));

  // A box that runs past the end is listed and ends the list; its payload cannot be read.
  std::string cut = ftyp() + be32_bytes(4096) + "udta" + "Canon EOS R5\0"s;
  EXPECT_FALSE(read(cut));
  // A size-0 box runs to the end and is read.
  auto z = read(ftyp() + "\0\0\0\0udta"s + "Canon EOS R5\0"s);
  ASSERT_TRUE(z);
  EXPECT_EQ(z->model, "Canon EOS R5");
  // A size-1 box with a 64-bit size below its header ends the list.
  EXPECT_FALSE(read(ftyp() + "\0\0\0\1udta"s + kivo::testing::be64_bytes(8) + "Canon EOS R5\0"));

  // Boxes after the 64th are never looked at.
  std::string many = ftyp();
  // ftyp and 63 free boxes fill the 64 places, so the udta box is the 65th. Removing the 8 bytes
  // of the last free box makes it the 64th.
  for (int i = 0; i < 63; ++i) many += box("free", "");
  EXPECT_FALSE(read(many + box("udta", "Canon EOS R5\0"s)));
  EXPECT_TRUE(read(many.substr(0, many.size() - 8) + box("udta", "Canon EOS R5\0"s)));
}

TEST(ClipMetadata, LargeBoxReadAndScanBounds) {
  // A meta box of 9 MiB: its first 2 MiB go to the scan, nothing past 8 MiB is read.
  auto with_text_at = [](std::size_t at) {
    std::string payload(9 << 20, 'x');
    // The new text is 14 bytes long like the part it replaces, so the payload stays at 9 MiB; its
    // zeros end the model name before the filler.
    payload.replace(at, 14, "Canon EOS R5\0\0"s);
    return ftyp() + box("meta", payload);
  };
  auto early = read(with_text_at(1 << 20));
  ASSERT_TRUE(early);
  EXPECT_EQ(early->model, "Canon EOS R5");
  // At 3 MiB the text is within the 8 MiB that are read but beyond the 2 MiB that are scanned.
  EXPECT_FALSE(read(with_text_at(3 << 20)));
}

TEST(ClipMetadata, OtherFilesAreScanned) {
  std::string mxf = "\x06\x0e\x2b\x34\x02\x05\x01\x01\x0d\x01\x02\x01"s + std::string(100, '\0');
  // A zero before each character makes the text UTF-16BE. The 112 bytes before it are an even
  // number, so the pairs line up when the view is built.
  for (char c : "modelName=\"PXW-FX9\""s) mxf += "\0"s + c;
  auto m = read(mxf);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->model, "PXW-FX9");
  EXPECT_FALSE(read(std::string(64, '\0')));

  TempDir dir;
  kivo::testing::write_file(dir / "A001.R3D", "RED1 ......... KOMODO 6K\0"s);
  auto r = read_clip_metadata(dir / "A001.R3D");
  ASSERT_TRUE(r);
  // The maker follows from the word KOMODO, not from the "RED1" at the start of the file.
  EXPECT_EQ(r->maker, "RED");
  EXPECT_FALSE(read_clip_metadata(dir / "missing.mov"));
  // A directory has a path that exists but no clip to read, and must give no value rather than an
  // error.
  fs::create_directory(dir / "folder.mov");
  EXPECT_FALSE(read_clip_metadata(dir / "folder.mov"));
}

}  // namespace
}  // namespace kivo::media

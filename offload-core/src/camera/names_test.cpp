/*
 * Checks the model labels, the maker lookups and the XML searches, including their limits. The
 * text functions are called directly with small inputs, while the lookups that read a disk get
 * files and folders made in a temporary directory. The budget cases work with exact sums: a search
 * that just fits must succeed, and the same search with one byte less must find nothing.
 */
#include "camera/names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testing/temp_dir.h"

namespace kivo::camera {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using kivo::testing::TempDir;
using kivo::testing::write_file;

TEST(ModelNames, TextBuilders) {
  EXPECT_EQ(collect_mapped_chars("PXW-FX9"), "PXW-FX9");
  EXPECT_EQ(collect_mapped_chars("A 7s"), "A-7s");
  EXPECT_EQ(collect_mapped_chars("Caf\xC3\xA9!"), "Caf--");  // one dash per character
  // Matches do not overlap: the first two letters become "b" and the third is left over.
  EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replace_all("x", "", "y"), "x");

  // Each row pairs a builder with a model text and its label. "Blackmagic Design" has no space at
  // its end, so only "Blackmagic " is dropped and "Design" stays as the model. With " BLACKMAGIC"
  // behind it the long prefix goes, and the maker's name alone is left.
  struct Case {
    std::string (*builder)(std::string_view);
    std::string model, label;
  } cases[] = {
      {canon_model_name, "CANON EOS-1D X Mark III", "Canon-1DXIII"},
      {canon_model_name, "Canon EOS C300 Mark II", "Canon-C300II"},
      {canon_model_name, " EOS R5 C ", "Canon-R5C"},
      {canon_model_name, "", "Canon-"},
      {panasonic_model_name, "DMC-GH4", "Panasonic-GH4"},
      {panasonic_model_name, "GH5M2X", "Panasonic-GH5IIX"},
      {panasonic_model_name, "DC-GH5M2", "Panasonic-GH5II"},
      {panasonic_model_name, "AU-EVA1", "Panasonic-EVA1"},
      {fujifilm_model_name, "X-H2S", "Fujifilm-XH2S"},
      {fujifilm_model_name, "GFX 100 II", "Fujifilm-GFX100II"},
      {blackmagic_model_name, "Blackmagic Design", "Blackmagic-Design"},
      {blackmagic_model_name, "Blackmagic ", "Blackmagic"},
      {blackmagic_model_name, "Blackmagic Pocket Cinema Camera 6K",
       "Blackmagic-PocketCinemaCamera6K"},
      {blackmagic_model_name, "Blackmagic Design BLACKMAGIC", "Blackmagic"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.builder(c.model), c.label) << c.model;
}

TEST(ModelNames, CapitaliseMaker) {
  EXPECT_EQ(capitalise_maker("OLYMPUS IMAGING CORP."), "Olympus imaging corp.");
  EXPECT_EQ(capitalise_maker("NIKON CORPORATION"), "Nikon corporation");
  // The small "o" stops the change; otherwise this would become "Gopro".
  EXPECT_EQ(capitalise_maker("GoPro"), "GoPro");
  EXPECT_EQ(capitalise_maker(""), "");
  EXPECT_EQ(capitalise_maker("\xC3\x89"
                             "CLAIR"),
            "\xC3\x89"
            "clair");                                           // first character kept
  EXPECT_EQ(capitalise_maker("SONY\xC3\xA9"), "SONY\xC3\xA9");  // a Unicode small letter
}

TEST(MakerTables, DcimMarkersAndRawExtensions) {
  TempDir dir;
  fs::create_directories(dir / "A" / "101NIKON");
  fs::create_directories(dir / "A" / "100CANON");
  EXPECT_EQ(maker_from_dcim_marker(dir / "A"), "Canon");  // table order, not listing order
  write_file(dir / "B" / "fuji0001.jpg", "x");            // a file name counts, in any case
  EXPECT_EQ(maker_from_dcim_marker(dir / "B"), "Fujifilm");
  // A usual folder name that contains none of the markers.
  fs::create_directories(dir / "C" / "100MEDIA");
  EXPECT_EQ(maker_from_dcim_marker(dir / "C"), std::nullopt);
  EXPECT_EQ(maker_from_dcim_marker(dir / "missing"), std::nullopt);

  // "nef" stands above "raf" in the table, so Nikon wins.
  EXPECT_EQ(maker_from_raw_extension({"raf", "nef"}), "Nikon");
  EXPECT_EQ(maker_from_raw_extension({"gpr", "jpg"}), "GoPro");
  EXPECT_EQ(maker_from_raw_extension({"jpg"}), std::nullopt);
}

TEST(XmlModels, MediaproDeviceTag) {
  TempDir dir;
  struct Case {
    std::string xml;
    std::optional<std::string> model;
  } cases[] = {
      {"<MediaProfile><Device manufacturer=\"Sony\" modelName=\" ILCE-7M4 \"/>", "ILCE-7M4"},
      {"<Device serialNo=\"1\"/><Device modelName=\"FX6\"/>", std::nullopt},  // first tag only
      {"<Device a=\"1\"> modelName=\"FX6\"", std::nullopt},                   // outside the tag
      {"<Device modelName=\"FX6", std::nullopt},
      {"<Device modelName=\"FX6\"", std::nullopt},  // no ">"
      {"<Device modelName=\"  \"/>", std::nullopt},
      {"<Device modelName=\"FX6\xFF\"/>", std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    write_file(dir / "MEDIAPRO.XML", c.xml);
    EXPECT_EQ(model_from_mediapro_xml(dir / "MEDIAPRO.XML"), c.model) << c.xml;
  }
  // A file that cannot be opened counts as having no model.
  EXPECT_EQ(model_from_mediapro_xml(dir / "missing.xml"), std::nullopt);
}

TEST(XmlModels, OversizedXmlIsNotRead) {
  TempDir dir;
  fs::path p = dir / "MEDIAPRO.XML";
  write_file(p, "<Device modelName=\"ILCE-1\"/>");
  // Shows that the content does name a model, so the empty answer below can only come from the
  // size.
  EXPECT_EQ(model_from_mediapro_xml(p), "ILCE-1");
  // One byte over the limit. Growing the file adds zero bytes at the end and leaves the tag at the
  // start intact.
  ASSERT_EQ(::truncate(p.c_str(), kMaxXmlBytes + 1), 0);  // sparse: no 16 MiB written
  EXPECT_EQ(model_from_mediapro_xml(p), std::nullopt);
}

TEST(XmlModels, ModelNameElement) {
  EXPECT_EQ(model_name_element("<ModelName>  AG-CX350 </ModelName>"), "AG-CX350");
  EXPECT_EQ(model_name_element("<p2:ModelName>AJ-PX270</p2:ModelName>"), "AJ-PX270");
  // The "/" between "<" and the word rules the tag out, although text and a "</" follow it.
  EXPECT_EQ(model_name_element("</ModelName>x</a>"), std::nullopt);  // a closing tag
  // "Item " ends in a space, not a colon, so the word is an attribute here and "y" is not its
  // text.
  EXPECT_EQ(model_name_element("<Item ModelName=\"x\">y</Item>"), std::nullopt);
  // The first element is empty, so the search goes on to the second.
  EXPECT_EQ(model_name_element("<ModelName></ModelName><ModelName>C70</ModelName>"), "C70");
  EXPECT_EQ(model_name_element("ModelName>x</"), std::nullopt);  // no "<" before it
  // Without a "</" the end of the text is unknown, so "x" is not taken.
  EXPECT_EQ(model_name_element("<ModelName>x"), std::nullopt);
  // Texts full of the word stay linear: each search moves forward only.
  std::string no_lt, no_close, no_gt;
  // Each text holds the word 200,000 times. no_lt is 2,000,000 bytes long, so looking back to its
  // start from every word would touch about 200,000,000,000 bytes.
  for (int i = 0; i < 200000; ++i) {
    no_lt += "xModelName";
    no_close += "<ModelName>";
    no_gt += "<ModelName";
  }
  // No "<" comes before the last element, so every earlier word is skipped on the way to it.
  EXPECT_EQ(model_name_element(no_lt + "<ModelName> C500 </x>"), "C500");
  // The search stops at the first word, because no "</" follows it.
  EXPECT_EQ(model_name_element(no_close), std::nullopt);
  // The only ">" belongs to the final "</x>", and no "</" comes after it, so this also ends at the
  // first word.
  EXPECT_EQ(model_name_element(no_gt + "</x>"), std::nullopt);
}

TEST(XmlModels, ClipFolderSearch) {
  TempDir dir;
  fs::path k = dir / "CLIP";
  // An XML file without the element does not stop the search.
  write_file(k / "0001AB.XML", "<P2Main><ClipContent/></P2Main>");
  write_file(k / "SUB2" / "C.xml", "<ModelName>AJ-2</ModelName>");
  write_file(k / "SUB1" / "B.XML", "<ModelName>AJ-1</ModelName>");
  // Sorts before B.XML, so its model would win if "XMLX" passed as an XML extension.
  write_file(k / "SUB1" / "A.XMLX", "<ModelName>AJ-0</ModelName>");
  EXPECT_EQ(model_from_clip_xml(k), "AJ-1");  // subfolders in path order, extension exact
  write_file(k / "0002AB.xml", "<ModelName>AG-CX350</ModelName>");
  EXPECT_EQ(model_from_clip_xml(k), "AG-CX350");  // the folder's own files first
  EXPECT_EQ(model_from_clip_xml(dir / "missing"), std::nullopt);
}

TEST(XmlModels, ClipFolderSearchIsBoundedByTheBytesItReads) {
  TempDir dir;
  // Many sidecars that name no model before the one that does: a valid card, found.
  for (int i = 0; i < 100; ++i) {
    write_file(dir / "K" / ("A" + std::to_string(1000 + i) + ".XML"), "<Clip/>");
  }
  // Sorts behind A1000 to A1099. Those hundred small files cost 4096 each, 409,600 in all, far
  // below the default budget.
  write_file(dir / "K" / "Z.XML", "<ModelName>AG-1</ModelName>");
  EXPECT_EQ(model_from_clip_xml(dir / "K"), "AG-1");

  // Each file costs its size, at least one block; the file the budget cannot cover is not read.
  TempDir small;
  write_file(small / "K" / "A.XML", "<Clip/>");
  write_file(small / "K" / "B.XML", "<Clip>" + std::string(10000, ' ') + "</Clip>");
  write_file(small / "K" / "C.XML", "<ModelName>AG-2</ModelName>");
  // B.XML is 10,013 bytes long, so the sum is 4096 + 10,013 + 4096 = 18,205.
  const std::uint64_t all = kXmlFileCost + fs::file_size(small / "K" / "B.XML") + kXmlFileCost;
  // C.XML takes the last 4096 bytes and leaves zero, yet its model is still returned.
  EXPECT_EQ(model_from_clip_xml(small / "K", all), "AG-2");
  // After A.XML and B.XML 4095 bytes are left, one too few for C.XML.
  EXPECT_EQ(model_from_clip_xml(small / "K", all - 1), std::nullopt);
  // One too large to read still costs a block.
  ASSERT_EQ(::truncate((small / "K" / "B.XML").c_str(), kMaxXmlBytes + 1), 0);
  // B.XML now costs 4096 instead of its size, so three blocks, 12,288 bytes, reach C.XML exactly.
  EXPECT_EQ(model_from_clip_xml(small / "K", 3 * kXmlFileCost), "AG-2");
  // One byte less leaves 4095 for C.XML, which shows that the oversized file was charged.
  EXPECT_EQ(model_from_clip_xml(small / "K", 3 * kXmlFileCost - 1), std::nullopt);
}

}  // namespace
}  // namespace kivo::camera

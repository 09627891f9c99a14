/*
 * Runs camera_from_media on small temporary folders and checks the label, the note and the model
 * code it gives back. Clips are plain text files with a maker and a model attribute, written by
 * clip with a fixed modification time, so a tie is settled the same way on every run. The note
 * tells how the vote went, as it carries a count only when more than one key was tallied. The
 * still image test alone needs outside tools, and skips itself without them.
 */
#include "camera/vote.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/text.h"
#include "testing/fixtures.h"
#include "testing/temp_dir.h"

namespace kivo::camera {
namespace {

namespace fs = std::filesystem;
using kivo::testing::TempDir;
using kivo::testing::write_file;

// A clip whose header carries the maker and model attributes the scan reads.
void clip(const fs::path& p, const std::string& maker, const std::string& model,
          std::int64_t mtime = 1000) {
  std::string text = "MXF header";
  if (!maker.empty()) text += " manufacturer=\"" + maker + "\"";
  if (!model.empty()) text += " modelName=\"" + model + "\"";
  write_file(p, text);
  // The time is set after the write, which would otherwise leave the current one; the default of
  // 1000 makes clips tie on age.
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  // A failed ASSERT in a helper leaves only the helper; the calling test goes on.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// With nothing registered, a label can only come from the maker rules.
CameraRegistry empty_registry() { return {}; }

TEST(MetadataVote, MajorityThenNewestThenLastAppeared) {
  TempDir dir;
  clip(dir / "A1.MXF", "Sony", "FX6", 100);
  clip(dir / "A2.MXF", "Sony", "FX6", 100);
  clip(dir / "B1.MXF", "Sony", "FX3", 100);
  fs::create_directory(dir / "sub");
  clip(dir / "sub" / "B2.MXF", "Sony", "FX3", 200);
  auto g = camera_from_media(dir.path(), empty_registry());
  ASSERT_TRUE(g);
  EXPECT_EQ(g->label, "Sony-FX3");  // two each: the newer file decides
  // The names in the note went through mark_name, so it is compared as plain text.
  EXPECT_EQ(plain_text(g->note),
            "model 'FX3' read from EXIF (2 of 4 sampled stills; mixed-model card, majority wins)");
  EXPECT_EQ(g->model_code, "FX3");
  EXPECT_EQ(confidence_text(g->confidence), "High");
  EXPECT_TRUE(g->card_structure);
  EXPECT_FALSE(g->needs_registration);

  clip(dir / "sub" / "B2.MXF", "Sony", "FX3", 100);  // equal times: the key seen later wins
  EXPECT_EQ(camera_from_media(dir.path(), empty_registry())->label, "Sony-FX3");
  clip(dir / "sub" / "B2.MXF", "Sony", "FX6", 100);
  EXPECT_EQ(plain_text(camera_from_media(dir.path(), empty_registry())->note),
            "model 'FX6' read from EXIF (3 of 4 sampled stills; mixed-model card, majority wins)");
  // B1 now gives no key, so it drops out of the total as well: three samples count, all FX6.
  write_file(dir / "B1.MXF", "no metadata");
  EXPECT_EQ(plain_text(camera_from_media(dir.path(), empty_registry())->note),
            "model 'FX6' read from EXIF");  // one tally entry
}

TEST(MetadataVote, SamplesAtMostTwelveFiles) {
  TempDir dir;
  for (int i = 0; i < 3; ++i) clip(dir / ("C" + std::to_string(i) + ".MXF"), "Sony", "FX9");
  for (auto sub : {"s1", "s2", "s3"}) {
    for (int i = 0; i < 3; ++i) clip(dir / sub / ("C" + std::to_string(i) + ".MXF"), "Sony", "FX9");
  }
  for (auto sub : {"s4", "s5"}) {
    for (int i = 0; i < 3; ++i) clip(dir / sub / ("C" + std::to_string(i) + ".MXF"), "Sony", "FX3");
  }
  // 3 + 3 * 3 fills the limit before s4 is reached. A single FX3 read would have added a count to
  // the note.
  EXPECT_EQ(plain_text(camera_from_media(dir.path(), empty_registry())->note),
            "model 'FX9' read from EXIF");

  fs::remove(dir / "s3" / "C2.MXF");  // 11 samples before s4, which then gives one
  EXPECT_EQ(plain_text(camera_from_media(dir.path(), empty_registry())->note),
            "model 'FX9' read from EXIF (11 of 12 sampled stills; mixed-model card, majority "
            "wins)");
}

TEST(MetadataVote, KeysAndRegistry) {
  TempDir dir;
  clip(dir / "A.MXF", "Sony", " FX6 ");
  clip(dir / "B.MXF", "Sony", "FX6");
  auto g = camera_from_media(dir.path(), empty_registry());
  EXPECT_EQ(plain_text(g->note), "model 'FX6' read from EXIF");  // trimmed into one key
  // Keys differ by case, so this makes two entries of one sample each; at equal times the later
  // "fx6" wins.
  clip(dir / "B.MXF", "Sony", "fx6");
  EXPECT_NE(plain_text(camera_from_media(dir.path(), empty_registry())->note),
            "model 'FX6' read from EXIF");

  CameraRegistry registry;
  // The registry is asked with the whole model as read; without this entry the label would be
  // "Nikon-Z6II".
  registry.names["NIKON Z 6_2"] = "B-cam";
  TempDir nikon;
  clip(nikon / "A.MOV", "NIKON", "NIKON Z 6_2");
  auto n = camera_from_media(nikon.path(), registry);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->label, "B-cam");
  EXPECT_EQ(plain_text(n->note), "model 'NIKON Z 6_2' read from EXIF, known as 'B-cam'");
  EXPECT_EQ(n->model_code, "NIKON Z 6_2");

  // These carry the same attributes as a clip that counts, so their names alone keep them out.
  TempDir ignored;
  clip(ignored / "README", "Sony", "FX6");
  clip(ignored / "notes.txt", "Sony", "FX6");
  clip(ignored / "VID.insp", "Sony", "FX6");
  EXPECT_FALSE(camera_from_media(ignored.path(), empty_registry()));
  EXPECT_FALSE(camera_from_media(ignored / "missing", empty_registry()));
}

TEST(MetadataVote, NamingByMaker) {
  // Each row is the only file of its own folder, so it wins the vote unopposed and the label shows
  // one maker rule. A row without a label expects no guess at all.
  struct Case {
    std::string maker, model;
    std::optional<std::string> label;
  } cases[] = {
      {"NIKON CORPORATION", "NIKON Z 6_2", "Nikon-Z6II"},
      {"NIKON CORPORATION", "NIKON D850", "Nikon-D850"},
      {"", "NIKON Z 8_3", "Nikon-Z8III"},
      {"Canon", "Canon EOS R5 C", "Canon-R5C"},
      {"Panasonic", "DC-GH5M2", "Panasonic-GH5II"},
      {"FUJIFILM", "X-T5", "Fujifilm-XT5"},
      {"Blackmagic Design", "Blackmagic Pocket Cinema Camera 6K",
       "Blackmagic-PocketCinemaCamera6K"},
      {"GoPro", "HERO12 Black", "GoPro-HERO12Black"},
      {"Apple", "iPhone 15 Pro", "Apple-iPhone15Pro"},
      {"Sony", "PXW FX9", "Sony-PXW-FX9"},
      {"RED Digital Cinema", "KOMODO 6K", "RED-KOMODO6K"},
      {"RED Digital Cinema", "SCARLET", "Red-SCARLET"},
      {"ARRI", "ALEXA Mini LF", "ARRI-ALEXAMiniLF"},
      {"Insta360", "Insta360 X3", "Insta360-X3"},
      {"OLYMPUS IMAGING CORP.", "E-M1", "Olympus-E-M1"},
      {"DJI", "dji", "Dji"},
      {"", "X-T5", std::nullopt},  // a model without a maker names nothing
  };
  for (const auto& c : cases) {
    TempDir dir;
    clip(dir / "A.MXF", c.maker, c.model);
    auto g = camera_from_media(dir.path(), empty_registry());
    EXPECT_EQ(g ? std::optional(g->label) : std::nullopt, c.label) << c.maker << " / " << c.model;
  }
}

TEST(MetadataVote, StillsGoToTheExifReader) {
  if (!kivo::testing::have_tool("ffmpeg") || !kivo::testing::have_tool("exiftool")) {
    GTEST_SKIP() << "needs ffmpeg and exiftool";
  }
  TempDir dir;
  // The list of still extensions is lower case, so this name also relies on lower_extension.
  fs::path jpg = dir / "DSC00001.JPG";
  // ffmpeg makes a plain blue picture and exiftool writes only its Make, so the model is absent
  // and the maker must stand in for it.
  ASSERT_EQ(kivo::testing::run_command(
                "ffmpeg -loglevel error -f lavfi -i color=c=blue:s=16x16 -frames:v 1 " +
                kivo::testing::shell_quote(jpg.string()) +
                " && exiftool -q -overwrite_original -Make=SONY " +
                kivo::testing::shell_quote(jpg.string()))
                .exit_code,
            0);
  auto g = camera_from_media(dir.path(), empty_registry());
  ASSERT_TRUE(g);
  EXPECT_EQ(g->label, "Sony-SONY");  // only a maker: it is the key
  EXPECT_EQ(plain_text(g->note), "model 'SONY' read from EXIF");
}

}  // namespace
}  // namespace kivo::camera

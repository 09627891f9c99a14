/*
 * Checks the fields the guess builders set or leave at their defaults, then the extension test and
 * the sampling order on real files in a temporary folder.
 */
#include "camera/guess.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace kivo::camera {
namespace {

namespace fs = std::filesystem;
using kivo::testing::TempDir;
using kivo::testing::write_file;

TEST(CameraGuess, BuildersFixTheirFields) {
  CameraGuess g = camera_guess("Canon", Confidence::kMedium, "why");
  EXPECT_EQ(g.label, "Canon");
  EXPECT_EQ(confidence_text(g.confidence), "Medium");
  EXPECT_FALSE(g.model_code);
  EXPECT_FALSE(g.needs_registration);
  EXPECT_TRUE(g.card_structure);
  EXPECT_EQ(g.note, "why");

  CameraGuess u = unknown_camera("u"), n = no_camera_signature("n");
  for (const CameraGuess* x : {&u, &n}) {
    EXPECT_EQ(x->label, "Source_01");
    EXPECT_EQ(confidence_text(x->confidence), "Low");
  }
  EXPECT_TRUE(u.card_structure);
  EXPECT_FALSE(n.card_structure);
  EXPECT_EQ(confidence_text(Confidence::kHigh), "High");
}

TEST(Sampling, ExtensionTestAndSortedSamples) {
  EXPECT_TRUE(is_sample_file("DCIM/IMG_0001.JPG"));
  EXPECT_TRUE(is_sample_file("A001.braw"));
  // "insv" is in the list but "insp" is not: the whole extension must match.
  EXPECT_FALSE(is_sample_file("VID.insp"));
  EXPECT_FALSE(is_sample_file(".mp4"));
  // Without a dot there is no extension, even if the name itself looks like one.
  EXPECT_FALSE(is_sample_file("MP4"));
  EXPECT_FALSE(is_sample_file("clip.mp4.bak"));

  TempDir dir;
  for (auto name : {"C.TXT", "b.jpg", "A.MP4", "Z.MOV"}) write_file(dir / name, "x");
  fs::create_directory(dir / "folder.mp4");
  // Four entries would match, so the limit does the cutting. C.TXT sorts second but takes none of
  // the three places, because only matching names are counted.
  auto three = sample_files(dir.path(), 3);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0].filename(), "A.MP4");  // capitals sort before small letters
  EXPECT_EQ(three[1].filename(), "Z.MOV");
  EXPECT_EQ(three[2].filename(), "b.jpg");
  // A limit above the number of matches returns them all.
  auto all = sample_files(dir.path(), 10);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3].filename(), "folder.mp4");  // a folder with a sample name counts
  // The listing error becomes an empty result, not an exception.
  EXPECT_TRUE(sample_files(dir / "missing", 3).empty());
}

}  // namespace
}  // namespace kivo::camera

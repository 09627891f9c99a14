/*
 * Checks the copy plan against small cards built in temporary folders: which cards a media-only
 * copy refuses and with what words, and where each file lands when it is accepted. The card helper
 * writes empty files and returns their relative paths, which go to build_copy_plan together with
 * the folder. Both are needed, because the structure searches read the disk while the placing of
 * files works from the list alone. refusal serves the tests that expect a reason, media_plan those
 * that expect a plan.
 */
#include "clips/copy_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "clips/clip_search.h"
#include "testing/temp_dir.h"

namespace kivo::clips {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;
using testing::write_file;

// A card holding the given files (created empty), and their list.
std::vector<fs::path> card(const TempDir& tmp, std::initializer_list<const char*> files) {
  // The list keeps the order given here, not the disk's, so tests can predict the order of
  // left_on_card.
  std::vector<fs::path> out;
  for (const char* f : files) {
    write_file(tmp / f, "");
    out.emplace_back(f);
  }
  return out;
}

// The reason for refusing a media-only copy, or "(planned)" when it is accepted, so that an
// unexpected plan shows up as a plain text mismatch in the caller.
std::string refusal(const TempDir& tmp, const std::vector<fs::path>& files) {
  auto plan = build_copy_plan(tmp.path(), files, true);
  if (plan) return "(planned)";
  EXPECT_EQ(plan.error().kind, ErrorKind::kInvalidInput);
  return plan.error().text;
}

// The reasons are spelled out here in full, up to where the path is appended, so a change of
// wording in the search table fails these tests.
const std::string kP2 =
    "Panasonic P2 and Canon XF cards keep their CONTENTS structure, because a clip's video, audio "
    "and metadata are separate files that belong together - found ";
const std::string kRed =
    "RED cards keep their structure, because the .RDC folder is the clip - found ";
const std::string kAvchd =
    "AVCHD cards keep their structure, because spanned clips depend on the BDMV index - found ";
const std::string kBraw =
    "Blackmagic cards keep their structure, so the Proxy folder and sidecars stay beside the clips "
    "- found ";

// Several cases pin down an order. 0000ZZ.mxf is reported although it is listed second, because
// names are sorted. CLIPS001 comes before clips002, even though its clip lies a folder deeper. In
// the last case deep.braw is two folders down, beyond the search, so the proxy folder is what gets
// reported.
TEST(KeptStructure, EachKindOfCardWithWhatWasFound) {
  struct Case {
    std::initializer_list<const char*> files;
    std::string reason;
  } cases[] = {
      {{"CONTENTS/VIDEO/0001AB.MXF", "CONTENTS/VIDEO/0000ZZ.mxf"},
       kP2 + "CONTENTS/VIDEO/0000ZZ.mxf"},
      {{"CONTENTS/AUDIO/0001A00.MXF"}, kP2 + "CONTENTS/AUDIO/0001A00.MXF"},
      {{"CONTENTS/CLIP/0001AB.XML"}, kP2 + "CONTENTS/CLIP/0001AB.XML"},
      {{"CONTENTS/VIDEO/readme.txt", "CONTENTS/CLIPS001/C0001/C0001.MXF",
        "CONTENTS/clips002/C0002.MXF"},
       kP2 + "CONTENTS/CLIPS001/C0001/C0001.MXF"},
      {{"CONTENTS/VIDEO/A.MXF", "A001.RDC/A001_001.R3D"}, kP2 + "CONTENTS/VIDEO/A.MXF"},
      {{"A001.RDC/A001_001.R3D", "A001.RDC/A001_002.R3D"}, kRed + "A001.RDC/A001_001.R3D"},
      {{"B.RDM/B001.RDC/B001_001.R3D"}, kRed + "B.RDM/B001.RDC/B001_001.R3D"},
      {{"clip.R3D"}, kRed + "clip.R3D"},
      {{"BDMV/STREAM/00000.MTS"}, kAvchd + "BDMV/STREAM/00000.MTS"},
      {{"PRIVATE/AVCHD/BDMV/STREAM/00001.m2ts", "BDMV/STREAM/00000.MTS"},
       kAvchd + "PRIVATE/AVCHD/BDMV/STREAM/00001.m2ts"},
      {{"A001.braw", "B/x.braw"}, kBraw + "A001.braw"},
      {{"B/x.braw", "Proxy/x.mp4"}, kBraw + "B/x.braw"},
      {{"pRoXy/x.mp4", "DCIM/a/deep.braw"}, kBraw + "pRoXy/"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    auto files = card(tmp, c.files);
    // The first file name tells which case failed, since all of them share this line.
    EXPECT_EQ(refusal(tmp, files), c.reason) << *c.files.begin();
    auto full = build_copy_plan(tmp.path(), files, false);  // full mode never refuses
    ASSERT_TRUE(full);
    EXPECT_EQ(full->destinations.size(), files.size());
    EXPECT_FALSE(full->media_only);
    EXPECT_FALSE(kept_structure_reason(tmp.path(), false));
  }
}

// The links named "linked" and "top.braw" both lead to a clip but are skipped when folders are
// listed. ".RDC" is a hidden name without an extension, so the R3D file inside does not count, and
// a CONTENTS folder holding only a text file is no P2 card.
TEST(KeptStructure, LinksAndPlainCardsAreNotClips) {
  TempDir outside;
  write_file(outside / "x.braw", "");
  TempDir tmp;
  auto files = card(tmp, {"DCIM/100CANON/IMG_0001.JPG", "CONTENTS/readme.txt", ".RDC/x.R3D"});
  fs::create_directory_symlink(outside.path(), tmp / "linked");
  fs::create_symlink(outside / "x.braw", tmp / "top.braw");
  EXPECT_EQ(refusal(tmp, files), "(planned)");
  // The extension matches in either letter case, while the answer keeps the spelling found on the
  // card.
  EXPECT_EQ(find_file_with_extension(tmp.path(), "CONTENTS", {"TXT"}), "CONTENTS/readme.txt");
}

using Dest = std::map<std::string, std::string>;

// A refusal is recorded as a failure and an empty plan returned, so the caller's checks go on
// without reading a missing value. The error text is read only if the expectation fails.
CopyPlan media_plan(const TempDir& tmp, const std::vector<fs::path>& files) {
  auto plan = build_copy_plan(tmp.path(), files, true);
  EXPECT_TRUE(plan) << plan.error().text;
  return plan ? *plan : CopyPlan{};
}

// Hidden files are copied too in full mode, and the two counters stay at zero because they belong
// to media mode.
TEST(CopyPlan, FullModeMapsEveryFileToItself) {
  TempDir tmp;
  auto plan = build_copy_plan(tmp.path(), card(tmp, {"A/x.txt", ".hidden", "DCIM/C1.MP4"}), false);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->destinations,
            (Dest{{"A/x.txt", "A/x.txt"}, {".hidden", ".hidden"}, {"DCIM/C1.MP4", "DCIM/C1.MP4"}}));
  EXPECT_THAT(plan->left_on_card, IsEmpty());
  EXPECT_THAT(plan->renamed_bundles, IsEmpty());
  EXPECT_EQ(plan->clip_files + plan->media_files, 0u);
}

// The sidecar c0001m01.xml joins C0001 despite its small "c" and takes the clip's spelling:
// "C0001" plus the rest, "m01.xml". The thumbnail is a JPG in another folder, so it forms a bundle
// of its own with the stem C0001T01.
TEST(CopyPlan, ClipsLandFlatWithSidecarsAndThumbnails) {
  TempDir tmp;
  CopyPlan plan = media_plan(
      tmp, card(tmp, {"PRIVATE/M4ROOT/CLIP/C0001.MP4", "PRIVATE/M4ROOT/CLIP/c0001m01.xml",
                      "PRIVATE/M4ROOT/THMBNL/C0001T01.JPG", "PRIVATE/M4ROOT/MEDIAPRO.XML",
                      "PRIVATE/M4ROOT/CLIP/._C0001.MP4", "README.TXT"}));
  EXPECT_EQ(plan.destinations,
            (Dest{{"PRIVATE/M4ROOT/CLIP/C0001.MP4", "C0001.MP4"},
                  {"PRIVATE/M4ROOT/CLIP/c0001m01.xml", "C0001m01.xml"},
                  {"PRIVATE/M4ROOT/THMBNL/C0001T01.JPG", "thumbs/C0001T01.JPG"}}));
  // MEDIAPRO.XML stays behind because its own folder holds no media file, "._C0001.MP4" because of
  // its leading dot.
  EXPECT_THAT(plan.left_on_card, ElementsAre("PRIVATE/M4ROOT/MEDIAPRO.XML",
                                             "PRIVATE/M4ROOT/CLIP/._C0001.MP4", "README.TXT"));
  // The MP4 and the JPG count as media; the XML is added only to the files placed.
  EXPECT_EQ(plan.media_files, 2u);
  EXPECT_EQ(plan.clip_files, 3u);
  EXPECT_TRUE(plan.media_only);
  EXPECT_THAT(plan.renamed_bundles, IsEmpty());
}

// Bundles are placed in byte order of folder, then stem, whatever the list order. F takes
// IMG_0002_2 as its own name and G takes IMG_0002, so H finds both gone and gets IMG_0002_3. The
// two accented names differ by more than ASCII case and do not clash. Names under "thumbs/"
// compete only with one another.
TEST(CopyPlan, ClashesRenameWholeBundles) {
  TempDir tmp;
  CopyPlan plan = media_plan(
      tmp, card(tmp, {"DCIM/100CANON/IMG_0001.JPG", "DCIM/101CANON/IMG_0001.JPG", "X/A001.MOV",
                      "Y/A001.MOV", "Y/A001.XML", "A/CLIP.MP4", "B/clip.mp4", "F/IMG_0002_2.JPG",
                      "G/IMG_0002.JPG", "H/IMG_0002.JPG", "T1/THUMB/IMG_0001.JPG",
                      "T2/thumbnails/img_0001.jpg", "U/\xC3\x89.MP4", "V/\xC3\xA9.MP4"}));
  // Y/A001.XML becomes A001_2.XML although A001.XML is free, because a sidecar must keep the stem
  // of its clip.
  EXPECT_EQ(plan.destinations, (Dest{{"DCIM/100CANON/IMG_0001.JPG", "IMG_0001.JPG"},
                                     {"DCIM/101CANON/IMG_0001.JPG", "IMG_0001_2.JPG"},
                                     {"X/A001.MOV", "A001.MOV"},
                                     {"Y/A001.MOV", "A001_2.MOV"},
                                     {"Y/A001.XML", "A001_2.XML"},
                                     {"A/CLIP.MP4", "CLIP.MP4"},
                                     {"B/clip.mp4", "clip_2.mp4"},
                                     {"F/IMG_0002_2.JPG", "IMG_0002_2.JPG"},
                                     {"G/IMG_0002.JPG", "IMG_0002.JPG"},
                                     {"H/IMG_0002.JPG", "IMG_0002_3.JPG"},
                                     {"T1/THUMB/IMG_0001.JPG", "thumbs/IMG_0001.JPG"},
                                     {"T2/thumbnails/img_0001.jpg", "thumbs/img_0001_2.jpg"},
                                     {"U/\xC3\x89.MP4", "\xC3\x89.MP4"},
                                     {"V/\xC3\xA9.MP4", "\xC3\xA9.MP4"}}));
  // Records follow the order of placing, so B comes first and Y last.
  EXPECT_THAT(plan.renamed_bundles,
              ElementsAre(RenamedBundle{"B", "clip", "clip_2"},
                          RenamedBundle{"DCIM/101CANON", "IMG_0001", "IMG_0001_2"},
                          RenamedBundle{"H", "IMG_0002", "IMG_0002_3"},
                          RenamedBundle{"T2/thumbnails", "img_0001", "img_0001_2"},
                          RenamedBundle{"Y", "A001", "A001_2"}));
}

// On a card that tells letter case apart, two members of one bundle can differ only in the case
// of the part that matches the stem or of their suffix: they must not share a destination.
TEST(CopyPlan, MembersOfOneBundleNeverShareADestination) {
  // The suffixes are compared in lower case: A001.MOV and A001.xml form the first group, while
  // A001.mov and a001.xml repeat ".mov" and ".xml" and wait for the second. That group finds A001
  // taken and moves to A001_2 as a whole. The plan works from the list, so the result does not
  // depend on whether the test disk tells letter case apart.
  TempDir tmp;
  CopyPlan plan =
      media_plan(tmp, card(tmp, {"C/A001.MOV", "C/A001.mov", "C/A001.xml", "C/a001.xml"}));
  EXPECT_EQ(plan.destinations, (Dest{{"C/A001.MOV", "A001.MOV"},
                                     {"C/A001.mov", "A001_2.mov"},
                                     {"C/A001.xml", "A001.xml"},
                                     {"C/a001.xml", "A001_2.xml"}}));
  EXPECT_THAT(plan.left_on_card, IsEmpty());
  // Only the second group is recorded; the first kept its stem.
  EXPECT_THAT(plan.renamed_bundles, ElementsAre(RenamedBundle{"C", "A001", "A001_2"}));
  EXPECT_EQ(plan.clip_files, 4u);
  EXPECT_EQ(plan.media_files, 2u);
}

// A001_PROXY.XML begins with both stems and goes to the longer one, which is tried first. With the
// shorter tried first it would be tied to A001 and renamed with the wrong clip.
TEST(CopyPlan, SidecarsJoinTheLongestStem) {
  TempDir tmp;
  CopyPlan plan = media_plan(tmp, card(tmp, {"C/A001.MOV", "C/A001_PROXY.MP4", "C/A001_PROXY.XML",
                                             "C/A001.XML", "C/A0.txt", "C/B.THM"}));
  EXPECT_EQ(plan.destinations, (Dest{{"C/A001.MOV", "A001.MOV"},
                                     {"C/A001_PROXY.MP4", "A001_PROXY.MP4"},
                                     {"C/A001_PROXY.XML", "A001_PROXY.XML"},
                                     {"C/A001.XML", "A001.XML"}}));
  // A0.txt is shorter than either stem, and B.THM is neither a media file nor begins with one.
  EXPECT_THAT(plan.left_on_card, ElementsAre("C/A0.txt", "C/B.THM"));
}

// Finding no footage is not an error: the plan is valid, only empty, and is still marked as
// media-only.
TEST(CopyPlan, ACardWithoutFootageLeavesEverything) {
  TempDir tmp;
  CopyPlan plan = media_plan(tmp, card(tmp, {"notes.txt", "MISC/a.bin"}));
  EXPECT_THAT(plan.destinations, IsEmpty());
  EXPECT_THAT(plan.left_on_card, ElementsAre("notes.txt", "MISC/a.bin"));
  EXPECT_EQ(plan.clip_files + plan.media_files, 0u);
  EXPECT_TRUE(plan.media_only);
}

// Only the last dot cuts the stem, so "A001C002_230101.R3D.MOV" keeps its ".R3D". A folder is
// judged by the text after its last slash: "THUMBS/" ends in an empty name and "THUMBS/a" in "a",
// so neither counts.
TEST(CopyPlan, StemsAndThumbnailFolders) {
  EXPECT_EQ(clip_stem("C0001.MP4"), "C0001");
  EXPECT_EQ(clip_stem("A001C002_230101.R3D.MOV"), "A001C002_230101.R3D");
  EXPECT_EQ(clip_stem(".MP4"), std::nullopt);
  EXPECT_EQ(clip_stem("README"), std::nullopt);
  for (const char* f : {"THUMB", "a/thmbnl", "x/y/Thumbs", "THUMBNAIL", "THUMBNAILS"}) {
    EXPECT_TRUE(is_thumbnail_folder(f)) << f;
  }
  for (const char* f : {"", "THUMBS/", "THUMBSX", "THUMBS/a", "THM"}) {
    EXPECT_FALSE(is_thumbnail_folder(f)) << f;
  }
}

}  // namespace
}  // namespace kivo::clips

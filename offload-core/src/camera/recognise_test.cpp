/*
 * Builds small fake cards in a temporary folder and checks the guess each one yields, including
 * which of two competing signs wins. Cards supplies the folder, its helpers and a registry loaded
 * from a path without a file, so known names come from the built-in table. Text builders put maker
 * and model into otherwise fake files, so no real media is needed. Several tests add files to a
 * card already checked and recognise it again, so their statements depend on their order.
 * MountedCard adds a real mount to check where the climb ends.
 */
#include "camera/recognise.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <string>

#include "base/text.h"
#include "testing/temp_dir.h"

namespace kivo::camera {
namespace {

namespace fs = std::filesystem;
using kivo::testing::TempDir;
using kivo::testing::write_file;

// The model is inserted unescaped, so it must not hold quotes or XML markup.
std::string mediapro(const std::string& model) {
  return "<?xml version=\"1.0\"?><MediaProfile><Properties><System/></Properties>"
         "<Device manufacturer=\"Sony\" modelName=\"" +
         model + "\" serialNo=\"1\"/></MediaProfile>";
}
// The maker is fixed to Panasonic even where a Canon card uses this text; there the Canon label
// comes from the folder layout, not from this field.
std::string clip_xml(const std::string& model) {
  return "<P2Main><ClipContent><Device><Manufacturer>Panasonic</Manufacturer><ModelName>" + model +
         "</ModelName></Device></ClipContent></P2Main>";
}
// A clip whose header the metadata scan reads.
std::string clip(const std::string& maker, const std::string& model) {
  return "header manufacturer=\"" + maker + "\" modelName=\"" + model + "\"";
}

// The defaults fit a guess from card structure without a model code, so a case lists only what
// differs. Values are given by position, so setting card_structure means spelling out the two
// fields before it.
struct Expect {
  std::string label;
  Confidence confidence;
  std::string note;
  std::optional<std::string> model_code = std::nullopt;
  bool needs_registration = false;
  bool card_structure = true;
};

void expect_guess(const std::optional<CameraGuess>& g, const Expect& e, const std::string& what) {
  // Leaves only this helper when there is no guess, which protects the dereferences below; the
  // calling test goes on to its next case.
  ASSERT_TRUE(g) << what;
  EXPECT_EQ(g->label, e.label) << what;
  EXPECT_EQ(g->confidence, e.confidence) << what;
  // Notes can hold names passed through mark_name, so they are compared as plain text.
  EXPECT_EQ(plain_text(g->note), e.note) << what;
  EXPECT_EQ(g->model_code, e.model_code) << what;
  EXPECT_EQ(g->needs_registration, e.needs_registration) << what;
  EXPECT_EQ(g->card_structure, e.card_structure) << what;
}

class Cards : public ::testing::Test {
 protected:
  fs::path card(const std::string& name) {
    fs::path p = dir_ / name;
    fs::create_directories(p);
    return p;
  }
  void file(const fs::path& p, const std::string& text = "x") { write_file(p, text); }
  void folder(const fs::path& p) { fs::create_directories(p); }
  // Must stay declared before registry_, whose initialiser uses it: members are initialised in
  // declaration order.
  TempDir dir_;
  CameraRegistry registry_ = load_camera_registry(dir_ / "no-registry.tsv");
};

TEST_F(Cards, SonyPrivateFolders) {
  fs::path a = card("a");
  // The space and the slash turn into dashes in the label, while model_code keeps them.
  file(a / "PRIVATE/M4ROOT/MEDIAPRO.XML", mediapro("ILCE-9 X/2"));
  expect_guess(
      recognise_at_level(a, registry_),
      {"Sony-ILCE-9-X-2", Confidence::kMedium,
       "camera 'ILCE-9 X/2' is not registered yet - please give it a name", "ILCE-9 X/2", true},
      "unregistered model");

  fs::path b = card("b");
  file(b / "PRIVATE/M4ROOT/MEDIAPRO.XML", mediapro("ILCE-7M4"));
  expect_guess(recognise_at_level(b, registry_),
               {"Sony-A7IV", Confidence::kHigh,
                "model 'ILCE-7M4' read from card metadata, known as 'Sony-A7IV'", "ILCE-7M4"},
               "registered model");

  fs::path c = card("c");
  // The clip folder exists but is empty, so the label falls back to the one for XDROOT.
  folder(c / "PRIVATE/XDROOT/Clip");
  expect_guess(recognise_at_level(c, registry_),
               {"Sony-FX", Confidence::kMedium, "Sony card, no model in metadata"}, "XDROOT");

  fs::path d = card("d");
  folder(d / "PRIVATE/M4ROOT");
  // Holds a readable model on purpose, to show that it is not used once M4ROOT exists.
  file(d / "PRIVATE/XDROOT/MEDIAPRO.XML", mediapro("ILME-FX6"));
  expect_guess(recognise_at_level(d, registry_),
               {"Sony", Confidence::kMedium, "Sony card, no model in metadata"},
               "M4ROOT decides even when empty");

  // Without MEDIAPRO.XML, the clip XML files of the "clip" folder (any case) in name order.
  fs::path e = card("e");
  file(e / "PRIVATE/M4ROOT/clip/C0002M01.XML", mediapro("ILCE-1"));
  // Sorts before C0002M01.XML but names no model, so the search has to move on to the next file.
  file(e / "PRIVATE/M4ROOT/clip/C0001M01.XML", "<NonRealTimeMeta/>");
  file(e / "PRIVATE/M4ROOT/clip/C0000.MP4");
  expect_guess(recognise_at_level(e, registry_),
               {"Sony-A1", Confidence::kHigh,
                "model 'ILCE-1' read from card metadata, known as 'Sony-A1'", "ILCE-1"},
               "clip XML");
  // A long card whose first hundred clip XML files name no model.
  fs::path f = card("f");
  // C0100 to C0199 all sort before C0200, so a search that stopped after a hundred files would
  // miss the model. At 18 bytes each they use 1800 bytes of the search budget.
  for (int i = 100; i < 200; ++i) {
    file(f / ("PRIVATE/M4ROOT/CLIP/C0" + std::to_string(i) + "M01.XML"), "<NonRealTimeMeta/>");
  }
  file(f / "PRIVATE/M4ROOT/CLIP/C0200M01.XML", mediapro("ILCE-1"));
  EXPECT_EQ(recognise_at_level(f, registry_)->label, "Sony-A1");
}

TEST_F(Cards, ContentsFolders) {
  fs::path p2 = card("p2");
  file(p2 / "CONTENTS/LASTCLIP.TXT");
  expect_guess(recognise_at_level(p2, registry_),
               {"Panasonic", Confidence::kMedium, "Panasonic P2 CONTENTS/ structure"}, "P2");
  // The spaces around the model check that it is trimmed, and the label also loses the "AG-"
  // prefix.
  file(p2 / "CONTENTS/CLIP/0001AB.XML", clip_xml(" AG-CX350 "));
  EXPECT_EQ(recognise_at_level(p2, registry_)->label, "Panasonic-CX350");
  // The P2 branch puts the model into the label only.
  EXPECT_FALSE(recognise_at_level(p2, registry_)->model_code);

  fs::path xf = card("xf");
  // Lower case on purpose: the name is upper-cased before the "CLIPS" prefix is tested.
  folder(xf / "CONTENTS/clips01");
  // This marker would give the label Canon as well, so only the note shows which branch answered.
  folder(xf / "DCIM/100CANON");
  expect_guess(recognise_at_level(xf, registry_),
               {"Canon", Confidence::kMedium, "Canon Cinema EOS CONTENTS/CLIPS structure"},
               "Cinema EOS, DCIM never looked at");
  file(xf / "CONTENTS/clips01/A001C001.MXF", clip("Canon", "EOS C70"));
  EXPECT_EQ(recognise_at_level(xf, registry_)->label, "Canon-C70");  // by the vote
  // Names another model than the clip above, so the change from C70 to C300II proves that the XML
  // is tried before the vote. It also lies one folder below the clips folder.
  file(xf / "CONTENTS/clips01/A001C001/A001C001.XML", clip_xml("EOS C300 Mark II"));
  expect_guess(recognise_at_level(xf, registry_),
               {"Canon-C300II", Confidence::kMedium,
                "Canon Cinema EOS CONTENTS/CLIPS structure, model from clip XML"},
               "Cinema EOS clip XML");

  fs::path bare = card("bare");
  // A CONTENTS folder without known marks still ends in a guess, not in an empty result.
  folder(bare / "CONTENTS/OTHER");
  expect_guess(recognise_at_level(bare, registry_),
               {"Source_01", Confidence::kLow, "CONTENTS/ card, maker not determined"},
               "CONTENTS without marks");
}

TEST_F(Cards, TopLevelFileKinds) {
  fs::path bm = card("bm");
  file(bm / "A001.braw");
  file(bm / "A001.insv");
  expect_guess(recognise_at_level(bm, registry_),
               {"Blackmagic", Confidence::kHigh, "Blackmagic RAW (.braw) files present"},
               "braw before insv");

  fs::path red = card("red");
  // An empty folder is enough: with no media to vote on, the plain RED label remains.
  folder(red / "A001_0101AB.RDM");
  expect_guess(recognise_at_level(red, registry_),
               {"RED", Confidence::kHigh, "RED .RDC/.R3D clip structure"}, "RDM folder");
  fs::path red_file = card("red_file");
  file(red_file / "notes.rdm");
  EXPECT_FALSE(recognise_at_level(red_file, registry_));  // a file named .rdm is not a clip

  fs::path insta = card("insta");
  file(insta / "VID_1.insp");
  expect_guess(recognise_at_level(insta, registry_),
               {"Insta360", Confidence::kHigh, "Insta360 (.insv/.insp) files present"}, "insp");
  fs::path arri = card("arri");
  file(arri / "A001C001.ari");
  expect_guess(recognise_at_level(arri, registry_),
               {"ARRI", Confidence::kMedium, "ARRIRAW (.ari) files present"}, "ari");

  Extensions ext = top_level_extensions(red);
  EXPECT_TRUE(ext.folders.count("rdm"));
  EXPECT_TRUE(top_level_extensions(bm).files.count("braw"));
  fs::create_directory_symlink(red / "A001_0101AB.RDM", bm / "link.RDC");
  EXPECT_TRUE(top_level_extensions(bm).files.count("rdc"));  // a link is no folder here
}

TEST_F(Cards, DcimAndLooseFiles) {
  fs::path canon = card("canon");
  // The text carries no metadata, so the vote finds nothing and the folder name decides.
  file(canon / "DCIM/100CANON/IMG_0001.JPG", "not really a jpeg");
  expect_guess(recognise_at_level(canon, registry_),
               {"Canon", Confidence::kMedium, "DCIM card, maker from folder marker"}, "marker");
  fs::path media = card("media");
  folder(media / "DCIM/100MEDIA");
  expect_guess(recognise_at_level(media, registry_),
               {"Source_01", Confidence::kLow, "DCIM camera card, maker marker not recognised"},
               "no marker");
  // Turns the same card from unknown into a named model, because the vote runs before the marker
  // is read.
  file(media / "DCIM/100MEDIA/GX010001.MP4", clip("GoPro", "HERO12 Black"));
  EXPECT_EQ(recognise_at_level(media, registry_)->label, "GoPro-HERO12Black");

  fs::path raw = card("raw");
  // Without metadata only the extension is left, which gives low confidence.
  file(raw / "IMG_0001.CR3", "no metadata");
  expect_guess(
      recognise_at_level(raw, registry_),
      {"Canon", Confidence::kLow, "distinctive RAW files present", std::nullopt, false, false},
      "loose raw files");
  fs::path voted = card("voted");
  file(voted / "A.MXF", clip("Sony", "PXW-FX9"));
  auto g = recognise_at_level(voted, registry_);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->label, "Sony-FX9");
  EXPECT_FALSE(g->card_structure);

  fs::path nothing = card("nothing");
  // The result is empty, not Source_01; that is what lets recognise_camera go on to the parent.
  file(nothing / "notes.txt");
  EXPECT_FALSE(recognise_at_level(nothing, registry_));
}

TEST_F(Cards, QuickCameraCardTest) {
  // Each row is laid out on a fresh card. M4ROOT without a clip folder is refused here, although
  // recognise_at_level would answer Sony for it. In the DCIM row expected to fail, 099TEST starts
  // with a zero and 10X has only two digits.
  struct Case {
    std::vector<std::string> files, folders;
    bool camera;
  } cases[] = {
      {{}, {"PRIVATE/M4ROOT/CLIP"}, true},
      {{}, {"PRIVATE/XDROOT/Clip"}, true},
      {{}, {"PRIVATE/M4ROOT/THMBNL"}, false},
      {{"CONTENTS/VIDEO/0001AB.MXF"}, {}, true},
      {{}, {"DCIM/099TEST", "DCIM/10X"}, false},
      {{}, {"DCIM/100CANON"}, true},
      {{"DCIM/IMG_0001.JPG"}, {}, true},
      {{"DCIM/notes.txt"}, {}, false},
      {{}, {"A001.RDC"}, true},
      {{"A001_C001.R3D"}, {}, true},
      {{"A001.braw"}, {}, true},
      {{"VID.insp"}, {}, true},
      {{"A.ari"}, {}, true},
      {{"IMG_0001.JPG", "notes.txt"}, {"Footage"}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::path p = card("q" + std::to_string(n++));
    for (const auto& f : c.files) file(p / f);
    for (const auto& d : c.folders) folder(p / d);
    // n was already raised when the card was named, so the message counts rows from one: a failure
    // in folder q0 prints 1.
    EXPECT_EQ(looks_like_camera_card(p), c.camera) << n;
  }
}

// A tmpfs mounted on a card folder makes it a volume root; skipped where mounting is refused.
class MountedCard : public Cards {
 protected:
  void SetUp() override {
    root_ = card("mounted");
    if (::mount("tmpfs", root_.c_str(), "tmpfs", 0, "size=4m") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here (errno " << errno << ")";
    }
    // Set only after the mount succeeded, because TearDown also runs for a skipped test and must
    // not unmount then.
    mounted_ = true;
  }
  void TearDown() override {
    // Runs before the fixture's members are destroyed, so the mount is gone before dir_ is. The
    // detach flag lets it succeed even while something still uses the mount.
    if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
  }
  fs::path root_;
  bool mounted_ = false;
};

TEST_F(MountedCard, ClimbStopsAtTheVolumeRoot) {
  EXPECT_TRUE(is_volume_root(root_));
  // Joining an empty name adds a trailing slash, which must not change the answer.
  EXPECT_TRUE(is_volume_root(root_ / ""));
  EXPECT_TRUE(is_volume_root(""));
  EXPECT_TRUE(is_volume_root("/"));
  folder(root_ / "DCIM/100MEDIA");
  EXPECT_FALSE(is_volume_root(root_ / "DCIM"));

  // Nothing on the card answers: the card root is tried last.
  fs::path deep = root_ / "DCIM/100MEDIA";
  // The climb tries 100MEDIA, then DCIM, and both are silent; only the mounted root contains a
  // DCIM folder and answers.
  expect_guess(recognise_camera(deep, registry_),
               {"Source_01", Confidence::kLow, "DCIM camera card, maker marker not recognised"},
               "decided at the card root");
  // The folder itself answers first, and a vote there is no card structure.
  file(deep / "C0001.MP4", clip("Sony", "ILCE-7M4"));
  auto g = recognise_camera(deep, registry_);
  EXPECT_EQ(g.label, "Sony-A7IV");
  EXPECT_FALSE(g.card_structure);

  // With DCIM gone, all three levels stay silent and the loop ends at the mount, giving the final
  // fallback.
  fs::remove_all(root_ / "DCIM");
  folder(root_ / "Footage/Day1");
  expect_guess(
      recognise_camera(root_ / "Footage/Day1", registry_),
      {"Source_01", Confidence::kLow,
       "no known camera signature on the card; filing under Source_01", std::nullopt, false, false},
      "no signature");
}

TEST(VolumeRoot, PlainFoldersAreNot) {
  TempDir dir;
  EXPECT_FALSE(is_volume_root(dir.path()));
  // A path that does not exist is not a root, so a climb from it continues with its parent.
  EXPECT_FALSE(is_volume_root(dir / "missing"));
  // Reduced to "/" before the comparison.
  EXPECT_TRUE(is_volume_root("//"));
}

}  // namespace
}  // namespace kivo::camera

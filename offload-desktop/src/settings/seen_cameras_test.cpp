/*
 * Drives note_seen_camera against a temporary data folder and checks the file's exact bytes, with
 * only the time left open. The environment override must be in place before the first call,
 * because the folder is looked up from it.
 */
#include "settings/seen_cameras.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/env.h"
#include "testing/temp_dir.h"

namespace kivo::settings {
namespace {

namespace fs = std::filesystem;
using kivo::testing::read_file;
using kivo::testing::ScopedEnv;
using kivo::testing::TempDir;

TEST(SeenCameras, AppendsEachCameraOnce) {
  TempDir tmp;
  ScopedEnv l("LOCALAPPDATA", tmp.path().string());
  fs::path file = tmp / "brenmo-offload" / "seen-cameras.tsv";

  // A blank identity is refused before the folder is created.
  note_seen_camera(" \t ", "Nothing");
  EXPECT_FALSE(fs::exists(tmp / "brenmo-offload"));

  // The identity is stored trimmed, but the label keeps its leading blank and its tab becomes a
  // blank.
  note_seen_camera("  ILCE-7SM3 ", " Sony FX3\t");
  std::string text = read_file(file);
  EXPECT_THAT(text, ::testing::MatchesRegex("ILCE-7SM3\t Sony FX3 \t[0-9]+\n"));

  note_seen_camera("ILCE-7SM3", "Another label");
  EXPECT_EQ(read_file(file), text);

  // A listed identity with spaces around it counts as the same camera.
  kivo::testing::write_file(file, text + "  C300 \tCanon\t5\n");
  note_seen_camera("C300", "Canon C300");
  note_seen_camera("R5", "Canon R5");
  // The hand-written C300 line is 16 bytes long, so whatever follows text.size() + 16 was appended
  // by the R5 call alone.
  std::string after = read_file(file);
  EXPECT_EQ(after.substr(0, text.size() + 16), text + "  C300 \tCanon\t5\n");
  EXPECT_THAT(after.substr(text.size() + 16), ::testing::MatchesRegex("R5\tCanon R5\t[0-9]+\n"));
}

TEST(SeenCameras, ALabelCannotForgeLines) {
  TempDir tmp;
  ScopedEnv l("LOCALAPPDATA", tmp.path().string());
  fs::path file = tmp / "brenmo-offload" / "seen-cameras.tsv";
  // A camera's own metadata names it: a label with a tab and line breaks stays one field.
  note_seen_camera("FX6", "Sony\tFX6\nR5\tForged\t1\r\n");
  // R5 must still be added: the "R5" inside the FX6 label did not start a line, so it does not
  // count as listed.
  note_seen_camera("R5", "Canon R5");
  note_seen_camera("C70\nFX9", "Canon C70");
  EXPECT_THAT(read_file(file), ::testing::MatchesRegex("FX6\tSony FX6 R5 Forged 1  \t[0-9]+\n"
                                                       "R5\tCanon R5\t[0-9]+\n"));
}

TEST(SeenCameras, TornLastLineIsEnded) {
  TempDir tmp;
  ScopedEnv l("LOCALAPPDATA", tmp.path().string());
  fs::path file = tmp / "brenmo-offload" / "seen-cameras.tsv";
  // The text lacks its final line break, as after an interrupted write.
  kivo::testing::write_file(file, "R5\tCanon R5\t17");
  note_seen_camera("FX6", "Sony FX6");
  EXPECT_THAT(read_file(file),
              ::testing::MatchesRegex("R5\tCanon R5\t17\nFX6\tSony FX6\t[0-9]+\n"));
}

TEST(SeenCameras, WithoutDataDirNothingHappens) {
  // With all three variables unset there is no data folder, and the call must simply return.
  ScopedEnv l("LOCALAPPDATA", std::nullopt), x("XDG_DATA_HOME", std::nullopt),
      h("HOME", std::nullopt);
  note_seen_camera("R5", "Canon R5");
}

}  // namespace
}  // namespace kivo::settings

/*
 * Compares the text that transfer_log_text, write_paths_tsv and media_only_summary produce with
 * exact strings, or searches it for fragments. The log tests keep settings, records, warnings and
 * walk notes as locals and give TransferLog their addresses, so the locals must outlive the log,
 * and a change to one shows in the next rendering. One log is therefore rendered several times
 * with single fields changed in between.
 */
#include "card/transfer_log.h"

#include <gtest/gtest.h>

namespace kivo::card {
namespace {

// Only the label varies between tests. The result of parse_layout is dereferenced unchecked, so
// the template here has to be one that parses.
OffloadSettings settings(std::string label) {
  OffloadSettings s;
  s.client = "Acme";
  s.project = "Spot";
  s.date = "2024-05-01";
  s.camera = "A";
  s.card = "A001";
  s.label = std::move(label);
  s.layout = *layout::parse_layout("{client}/{card}");
  return s;
}

TEST(TransferLog, HeaderRecordsAndVerdictLines) {
  OffloadSettings s = settings("");
  // Each mask holds one flag per destination and the log is rendered for index 0. The second file
  // is verified on the other destination only, so it reads FAILED here and the count is 1 of 2.
  std::vector<proof::FileRecord> records = {
      {"A/CLIP0001.MP4", {}, {true, false}, 0, {}},
      {"A/B,C.MP4", {}, {false, true}, 123456789012345, {}},
  };
  std::vector<std::string> warnings = {"first", "second"};
  TransferLog log{&s, "/media/u/B1/Acme/A001", &records, 0, Safety::kSingle, nullptr, &warnings};
  EXPECT_EQ(transfer_log_text(log),
            "Kivo - transfer log\n"
            "Client:   Acme\n"
            "Project:  Spot\n"
            "Date:     2024-05-01\n"
            "Camera:   A\n"
            "Card:     A001\n"
            "Layout:   {client}/{card}\n"
            "Contents: full card structure - every file copied as it is on the card\n"
            "Decision: first\n"
            "Decision: second\n"
            "Copied to: /media/u/B1/Acme/A001\n"
            "\n"
            "Files: 2 (1 verified on this destination)\n"
            "Overall: AMBER: single copy verified - not safe to format yet\n"
            "\n"
            "  VERIFIED               0  A/CLIP0001.MP4\n"
            "  FAILED    123456789012345  A/B,C.MP4\n");

  // An empty label gave no Label line above, but a label of one space does: four spaces of padding
  // plus the label itself make the five expected after the colon.
  OffloadSettings spaced = settings(" ");
  log.settings = &spaced;
  log.warnings = nullptr;
  log.safety = Safety::kVerified;
  std::string text = transfer_log_text(log);
  EXPECT_NE(text.find("Label:     \n"), std::string::npos);
  EXPECT_EQ(text.find("Decision: "), std::string::npos);
  EXPECT_NE(text.find("Overall: GREEN: verified - safe to format\n"), std::string::npos);
  log.safety = Safety::kNone;
  EXPECT_NE(transfer_log_text(log).find("Overall: RED: no verified copy\n"), std::string::npos);
}

TEST(TransferLog, FilteredRunIsNeverCalledSafeToFormat) {
  OffloadSettings s = settings("");
  std::vector<proof::FileRecord> records = {{"A.MP4", {}, {true}, 1, {}}};
  // The last value, 3, is the number of files copied earlier. It must change the wording even
  // though the verdict passed in is kVerified.
  TransferLog log{&s, "/d", &records, 0, Safety::kVerified, nullptr, nullptr, 3};
  std::string text = transfer_log_text(log);
  // Searching for the bare phrase covers every line of the log, not just the Overall line.
  EXPECT_EQ(text.find("safe to format"), std::string::npos);
  EXPECT_NE(text.find("Overall: GREEN: the new files are verified - not cleared to format: 3 "
                      "files copied earlier were not checked in this run\n"),
            std::string::npos);
  log.read_back_cached = true;
  EXPECT_NE(transfer_log_text(log).find("\nRead-back: "), std::string::npos);
}

TEST(TransferLog, CountsWhatTheWalkDidNotCopy) {
  OffloadSettings s = settings("");
  std::vector<proof::FileRecord> records = {{"A.MP4", {}, {true}, 1, {}}};
  WalkNotes walk;
  TransferLog log{&s, "/d", &records, 0, Safety::kSingle, nullptr, nullptr};
  log.walk = &walk;
  // Walk notes that count nothing must add no line.
  EXPECT_EQ(transfer_log_text(log).find("Skipped:"), std::string::npos);
  walk.not_copied = 1;
  walk.not_copied_first = {"DCIM/link.MP4"};
  EXPECT_NE(transfer_log_text(log).find(
                "Contents: full card structure - every file copied as it is on the card\n"
                "Skipped:  1 entry was not copied: a link or special file (DCIM/link.MP4)\n"
                "Copied to: /d\n"),
            std::string::npos)
      << transfer_log_text(log);
  // A name with a line break or a byte that is not UTF-8 stays on its line.
  walk.not_copied = 5;
  // Three names for a count of 5 leave "and 2 more". The line break, 0x7F and the two-byte control
  // character C2 85 each become one "?", while the stray 0xFF becomes U+FFFD, written EF BF BD.
  walk.not_copied_first = {"a\nb", "c\xff", "d\x7f\xc2\x85"};
  EXPECT_NE(transfer_log_text(log).find("Skipped:  5 entries were not copied: links and special "
                                        "files (a?b, c\xEF\xBF\xBD, d?? and 2 more)\n"),
            std::string::npos)
      << transfer_log_text(log);
}

TEST(PathsTsv, SortedMovesAndFilesLeftOnTheCard) {
  clips::CopyPlan plan;
  plan.media_only = true;
  // SAME.MP4 keeps its path and so gets no row. The other two differ only in case, and the capital
  // sorts first because names compare as bytes.
  plan.destinations = {
      {"b/CLIP.MP4", "CLIP.MP4"}, {"B/CLIP.MP4", "CLIP_2.MP4"}, {"SAME.MP4", "SAME.MP4"}};
  plan.left_on_card = {"z.XML", "A.BIN"};
  plan.media_files = 1;
  plan.clip_files = 1;
  EXPECT_EQ(write_paths_tsv(plan),
            "# Kivo - Media only: where each file from the card was filed. original\tnew\n"
            "B/CLIP.MP4\tCLIP_2.MP4\n"
            "b/CLIP.MP4\tCLIP.MP4\n"
            "# 2 file(s) left on the card, by choice (Media only)\n"
            "A.BIN\t(left on the card)\n"
            "z.XML\t(left on the card)\n");
  EXPECT_EQ(media_only_summary(plan),
            "media only - 1 media file flat under this folder, 0 files beside them by name; 2 "
            "files left on the card by choice, named in paths.tsv");
  // With nothing moved and nothing left behind, the header line still stands alone.
  clips::CopyPlan same;
  same.media_only = true;
  same.destinations = {{"X.MP4", "X.MP4"}};
  EXPECT_EQ(write_paths_tsv(same),
            "# Kivo - Media only: where each file from the card was filed. original\tnew\n");
}

}  // namespace
}  // namespace kivo::card

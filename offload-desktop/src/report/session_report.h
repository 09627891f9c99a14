// The session report the page asks for after a run: the run's verdict, its cards and the
// destinations they went to. Decoded by the command layer, read by the writer and the page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kivo::report {

struct CardLine {
  std::string name;
  std::string camera;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t verified_copies = 0;
  std::uint64_t dest_count = 0;
  std::string folder;                  // the card's clips folder, empty when none
  std::vector<std::string> card_dirs;  // indexed like SessionReport::destinations
  bool no_media = false;
  // Card files a run limited to new files left uncopied: such a card is not cleared to format.
  std::uint64_t filtered = 0;
  std::string status;  // the card's verdict, "verified", "single" or "failed"; empty when unsaid
  std::string error;   // why the card's copy failed, as the page shows it; empty when it did not
  // Its verified copies all lie on the card's own removable drive: formatting the card leaves
  // no copy at all.
  bool on_card_only = false;
};

struct DestLine {
  std::string label;
  std::string path;
  std::string status;  // "verified", "partial", "skipped" or "failed"
  std::string independence;
  std::vector<std::string> session_dirs;
};

struct SessionReport {
  std::string client;
  std::string project;
  std::string date;
  std::string verdict;  // "verified", "single" or "failed"
  std::vector<CardLine> cards;
  std::vector<DestLine> destinations;
  std::vector<std::string> notes;
  std::string layout;
  std::string contents;
  std::uint64_t left_on_card = 0;
  std::string local_time;
  std::string local_stamp;  // YYYYMMDD-HHMMSS
  std::string paper;        // replaced by the report_paper setting before writing
};

}  // namespace kivo::report

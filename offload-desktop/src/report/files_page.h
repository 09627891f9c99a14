// The report's second page: every file a destination holds for the run, card by card, read from
// the proof files ("checksums.csv", "paths.tsv") in each card folder's "_verification".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/session_report.h"

namespace kivo::report {

struct FileRow {
  std::string path;  // within the card folder, "/" between folders
  std::uint64_t size = 0;
  bool verified = false;
};

// The rows of a checksum list; the first line is a header whatever it holds, and lines that do
// not parse are skipped. Lines end at a line feed; a carriage return before it is dropped.
std::vector<FileRow> read_checksums_csv(std::string_view text);
// One line: a path (quoted, with "" for a quote, or up to the first comma), then size,
// checksum, time and the verified mark.
std::optional<FileRow> parse_checksums_row(std::string_view line);
bool is_yes(std::string_view text);
// The card paths a path list marks "(left on the card)", in file order.
std::vector<std::string> read_left_on_card(std::string_view text);
// By path as bytes, stable.
void sort_file_rows(std::vector<const FileRow*>& rows);
// "0 KB", "1 KB", "12 MB", "1.5 GB": powers of two, exact halves to the even neighbour.
std::string size_text(std::uint64_t bytes);
// Bytes in units of 2^30 with one decimal ("0.0", "1.5"), an exact half to the even neighbour.
std::string gib_text(std::uint64_t bytes);

// What the proof files of one card on one destination list.
struct CardFiles {
  const CardLine* card = nullptr;
  std::vector<FileRow> rows;
  std::vector<std::string> left_on_card;
};
// The cards whose checksum list on destination `index` can be read, in card order; each proof
// file is read once.
std::vector<CardFiles> read_card_files(const SessionReport& session, std::size_t index);

// The markup of the files page of destination `index`, or empty when no card could be listed.
std::string files_page(const SessionReport& session, std::size_t index);
std::string files_page(const SessionReport& session, std::size_t index,
                       const std::vector<CardFiles>& listed);

}  // namespace kivo::report

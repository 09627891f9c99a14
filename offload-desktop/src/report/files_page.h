// The report's second page: every file a destination holds for the run, card by card, read from
// the proof files ("checksums.csv", "paths.tsv") in each card folder's "_verification".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// What the proof files of one card folder list, read once per report.
struct ProofFiles {
  std::vector<FileRow> rows;
  std::vector<std::string> left_on_card;
  bool all_verified = true;  // no row that did not verify
  std::uint64_t markup = 0;  // bytes of its file rows on a page
};

// Proof text a report reads at most, over all its card folders: a card past it is left out as
// one whose list cannot be read, so no request makes a report larger than the lists it names.
inline constexpr std::uint64_t kReportProofBytes = std::uint64_t{64} << 20;
// Markup of file rows that the files pages of one report hold at most, all pages together (each
// page that lists a card counts it again): every page stays in memory until its PDF is printed.
// A card past it is left out as one whose list cannot be read; one whose path list alone passes
// it loses only its left-on-card part.
inline constexpr std::uint64_t kReportListedBytes = std::uint64_t{64} << 20;
// What a card's header and bands count against it on each page that lists the card.
inline constexpr std::uint64_t kListedCardBytes = 4096;

// The proof files a report has read, by the identity of the "_verification" folder that holds
// them: a folder is read once however many cards and destinations name it, and however they
// spell it.
class ProofReader {
 public:
  // The proof files of the card folder, or none when its checksum list cannot be read.
  std::shared_ptr<const ProofFiles> read(const std::string& card_dir);
  // Counts the card's rows for one more page; false, and nothing counted, past
  // kReportListedBytes.
  bool list(const ProofFiles& files);

 private:
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::shared_ptr<const ProofFiles>> read_;
  std::uint64_t bytes_ = 0;
  std::uint64_t listed_ = 0;
};

// What the proof files of one card on one destination list.
struct CardFiles {
  const CardLine* card = nullptr;
  std::shared_ptr<const ProofFiles> proof;
};
// The cards whose checksum list on destination `index` can be read and still fits the report, in
// card order; a card whose folder an earlier card of the page names too is not listed again.
std::vector<CardFiles> read_card_files(const SessionReport& session, std::size_t index,
                                       ProofReader& reader);
std::vector<CardFiles> read_card_files(const SessionReport& session, std::size_t index);

// The markup of the files page of destination `index`, or empty when no card could be listed.
std::string files_page(const SessionReport& session, std::size_t index);
std::string files_page(const SessionReport& session, std::size_t index,
                       const std::vector<CardFiles>& listed);

}  // namespace kivo::report

// Compares the files now on a card with what its card log says was copied, from metadata only:
// no file is read and no hash is computed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace kivo::card_log {

struct CardLogMatch {
  // 2 x known_files >= the records of the merged log.
  bool recognised = false;
  std::uint64_t known_files = 0;
  std::uint64_t known_bytes = 0;  // the logged sizes of the known files
  std::uint64_t new_files = 0;
  std::uint64_t new_bytes = 0;  // their sizes now
  std::string last_date;        // the latest verified-on of a known file; empty when none
  std::string last_dest;        // the destination of that record
  friend bool operator==(const CardLogMatch&, const CardLogMatch&) = default;
};

struct CardLogMatchResult {
  CardLogMatch match;
  std::set<std::string> known;  // card-relative paths of the known files
};

// None when the card has no log (here or on the card) or its walk fails. `media` takes the
// files a media-only copy would take.
std::optional<CardLogMatchResult> match_card_log(const std::filesystem::path& card_root,
                                                 bool media);
// The same for a card whose serial is known already (none: only the on-card log counts).
std::optional<CardLogMatchResult> match_card_log_for(std::optional<std::uint32_t> serial,
                                                     const std::filesystem::path& card_root,
                                                     bool media);

std::optional<CardLogMatch> probe_card_log_answer(const std::filesystem::path& card_root,
                                                  bool media);
// The paths a run of only new files leaves out: for a recognised card the known set and the
// on-card log itself (so that the card's own log is not copied); otherwise none.
std::set<std::string> known_card_files(const std::filesystem::path& card_root, bool media);
std::set<std::string> known_card_files_of(std::optional<CardLogMatchResult> match);

}  // namespace kivo::card_log

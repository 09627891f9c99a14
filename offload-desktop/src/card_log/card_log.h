// The card log: per card (keyed by its volume serial), every card file a run verified, with its
// checksum, size, the day it was recorded and where it went. Kept in the data folder and, when
// the setting is on, mirrored onto the card under a short header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kivo::card_log {

// All four are texts, taken and written as they are.
struct CardLogRecord {
  std::string checksum;     // XXH3-128, as the journal holds it
  std::string bytes;        // decimal size, as the journal holds it
  std::string verified_on;  // YYYY-MM-DD in UTC
  std::string destination;  // the destination's folder name
  friend bool operator==(const CardLogRecord&, const CardLogRecord&) = default;
};

// Card-relative path ("/" between folders) -> record, ordered by the bytes of the path.
using CardLog = std::map<std::string, CardLogRecord>;

inline constexpr std::string_view kOnCardLogName = ".kivo-offload-log";
// The five comment lines above the records of the on-card log (317 bytes).
inline constexpr std::string_view kOnCardHeader =
    "# Kivo offload log\n"
    "# Written by Kivo after an offload, because you switched \"Keep an offload log on the "
    "card\"\n"
    "# on in Settings. One line per file:\n"
    "#   checksum <tab> bytes <tab> path <tab> verified-on (UTC) <tab> destination\n"
    "# Safe to delete at any time; Kivo uses it only to recognise footage it has already "
    "copied.\n";

// Reads "checksum TAB bytes TAB path TAB verified-on TAB destination" lines into `log`; comment
// ("#" first), blank and short lines are skipped, and the last line for a path wins.
void parse_card_log(std::string_view text, CardLog& log);
// One line per path, in the map's order.
std::string card_log_text(const CardLog& log);

// A card log holds at most these: a line per file a card ever had, far past what a card holds.
// A file past either is damaged: it is not read, and is left as it is.
inline constexpr std::size_t kCardLogBytes = std::size_t{32} << 20;
inline constexpr std::size_t kCardLogRecords = std::size_t{1} << 18;
inline constexpr std::string_view kCardLogTooLong =
    "it is longer than a card log can be, so it was taken as damaged and not read; it was left as "
    "it is";
// The records of a log file (parse_card_log). Fails when the file cannot be read, is not UTF-8,
// or is damaged by its length (kCardLogTooLong).
Result<CardLog> read_card_log(const std::filesystem::path& path);

// "card-log/<serial as 16 hex digits>.tsv" in the data folder; none without a data folder.
std::optional<std::filesystem::path> card_log_path(std::uint32_t serial);

// The destination name a run records: the path's last component, or the whole path when it has
// none (a root).
std::string destination_name(const std::filesystem::path& destination);

// After a run that verified the card on `destination` (its name, see destination_name): every
// path of that destination's resume journal gets today's date and the destination; records of
// other paths stay. Failures are reported on standard error only.
void record_card_log(const std::filesystem::path& card_root,
                     const std::filesystem::path& journal_path, std::string_view destination);
// The same for a card whose serial is known already (none: nothing is recorded).
void record_card_log_for(std::optional<std::uint32_t> serial,
                         const std::filesystem::path& card_root,
                         const std::filesystem::path& journal_path, std::string_view destination);

}  // namespace kivo::card_log

/*
 * Decides which files on a card were already copied by setting a walk of the card against the
 * records of its logs. The data folder's log and the one on the card are merged into one map, a
 * copy plan narrows the walk to the files a run would take, and those are split into known and new
 * by size and modification date. The remaining functions reduce that result to its summary or to
 * the set of paths a run can leave out.
 */
#include "card_log/card_log_match.h"

#include <fmt/format.h>

#include <cstdio>

#include "base/decimal.h"
#include "base/file_read.h"
#include "base/text.h"
#include "base/time_format.h"
#include "card/walk.h"
#include "card_log/card_log.h"
#include "clips/copy_plan.h"
#include "platform/file_ops.h"
#include "volume/volume_info.h"

namespace kivo::card_log {

namespace fs = std::filesystem;

namespace {

// A log that cannot be read counts as absent; one damaged by its length is noted.
CardLog log_or_none(const fs::path& path) {
  auto read = read_card_log(path);
  if (read) return std::move(*read);
  if (read.error().text == kCardLogTooLong) {
    std::fputs(fmt::format("[card-log] {}: {}\n", path_text(path), kCardLogTooLong).c_str(),
               stderr);
  }
  return {};
}

// Both logs; on the same path the later date wins, and on equal dates the data folder's.
CardLog merged_log(std::optional<std::uint32_t> serial, const fs::path& card_root) {
  CardLog log;
  if (serial) {
    if (auto path = card_log_path(*serial)) log = log_or_none(*path);
  }
  CardLog on_card = log_or_none(card_root / kOnCardLogName);
  for (auto& [path, record] : on_card) {
    auto it = log.find(path);
    // The dates are YYYY-MM-DD texts, so comparing them as strings puts them in time order.
    if (it != log.end() && it->second.verified_on >= record.verified_on) continue;
    log[path] = std::move(record);
  }
  return log;
}

}  // namespace

std::optional<CardLogMatchResult> match_card_log(const fs::path& card_root, bool media) {
  return match_card_log_for(volume::volume_serial(card_root), card_root, media);
}

std::optional<CardLogMatchResult> match_card_log_for(std::optional<std::uint32_t> serial,
                                                     const fs::path& card_root, bool media) {
  CardLog log = merged_log(serial, card_root);
  if (log.empty()) return std::nullopt;
  auto files = card::list_card_files(card_root);
  if (!files) return std::nullopt;
  // A card whose structure must be copied whole is taken whole.
  auto plan = clips::build_copy_plan(card_root, *files, media);

  CardLogMatchResult out;
  CardLogMatch& m = out.match;
  bool any_known = false;
  for (const fs::path& file : *files) {
    std::string rel = path_text(file);
    // A file outside the plan is neither known nor new, but its record still counts in log.size()
    // below.
    if (plan && !plan->destinations.contains(rel)) continue;
    if (rel == kOnCardLogName) continue;
    auto meta = platform::stat_file(card_root / file);
    // A file whose metadata cannot be read counts as new with 0 bytes.
    std::uint64_t size = meta ? meta->size : 0;
    auto record = log.find(rel);
    std::optional<std::uint64_t> bytes;
    if (record != log.end()) bytes = parse_decimal_u64(record->second.bytes);
    // Whole UTC days are compared because the log holds no time of day: a change at 23:59 on the
    // verified day leaves the file known, one at 00:00 the next day makes it new.
    if (meta && bytes && *bytes == size &&
        utc_date(meta->modified.secs) <= record->second.verified_on) {
      out.known.insert(rel);
      m.known_bytes += *bytes;
      if (!any_known || record->second.verified_on > m.last_date) {
        m.last_date = record->second.verified_on;
        m.last_dest = record->second.destination;
      }
      any_known = true;
    } else {
      m.new_files += 1;
      m.new_bytes += size;
    }
  }
  m.known_files = out.known.size();
  // Measured against the log, not the card, so new files never lower it: of 100 records 50 known
  // are enough, 49 give 98 and are not. The log is not empty here, so zero known files never pass.
  m.recognised = 2 * m.known_files >= log.size();
  return out;
}

std::optional<CardLogMatch> probe_card_log_answer(const fs::path& card_root, bool media) {
  auto r = match_card_log(card_root, media);
  if (!r) return std::nullopt;
  return r->match;
}

std::set<std::string> known_card_files(const fs::path& card_root, bool media) {
  return known_card_files_of(match_card_log(card_root, media));
}

std::set<std::string> known_card_files_of(std::optional<CardLogMatchResult> r) {
  if (!r || !r->match.recognised) return {};
  r->known.insert(std::string(kOnCardLogName));
  return std::move(r->known);
}

}  // namespace kivo::card_log

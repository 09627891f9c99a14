// The offload history "history.jsonl": one line per finished card run, oldest first, at most
// the newest kHistoryLines lines. Each operation opens the file afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace kivo::history {

inline constexpr std::size_t kHistoryLines = 2000;

struct Entry {
  std::string at;  // YYYY-MM-DD HH:MM in UTC
  std::string card;
  std::string camera;
  std::string source;
  std::string safety;  // "verified", "single" or "failed"
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint32_t verified = 0;      // destinations where every file verified
  std::uint32_t destinations = 0;  // destinations the run was given
  std::vector<std::string> folders;
  std::string contents;
  std::uint64_t seconds = 0;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Calls f(key, field, required) in the line's key order; lines written before camera, source,
// folders, contents and seconds existed lack them.
template <class E, class F>
requires std::is_same_v<std::remove_const_t<E>, Entry>
void visit_fields(E& e, F&& f) {
  f("at", e.at, true);
  f("card", e.card, true);
  f("camera", e.camera, false);
  f("source", e.source, false);
  f("safety", e.safety, true);
  f("files", e.files, true);
  f("bytes", e.bytes, true);
  f("verified", e.verified, true);
  f("destinations", e.destinations, true);
  f("folders", e.folders, false);
  f("contents", e.contents, false);
  f("seconds", e.seconds, false);
}

nlohmann::ordered_json entry_to_json(const Entry& e);
// The compact one-line form, without the line end.
std::string entry_json(const Entry& e);
// One line of the file: a whole entry with only white space around it, or none.
std::optional<Entry> parse_entry_line(std::string_view line);

// The data folder joined with "history.jsonl"; none without a data folder.
std::optional<std::filesystem::path> history_path();
// Appends the entry and trims the file to the newest kHistoryLines lines. Failures are silent.
void append_history(const Entry& e);
// The entries, newest first; at most `limit` of them unless it is 0. Never fails.
std::vector<Entry> read_history(std::size_t limit);
// Removes the file; a file that is not there counts as removed.
Status delete_history();
// The current time in UTC as YYYY-MM-DD HH:MM (seconds dropped).
std::string utc_minute_stamp();

}  // namespace kivo::history

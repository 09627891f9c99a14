// The resume journal of one card folder: a line per verified copy with its hash, its size and
// the card file's modification time. It is only ever appended to; the last line for a path
// counts. A later run into the same card folder reads a copy back instead of copying it again
// when the card file still matches its line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/hash.h"
#include "base/time_format.h"
#include "platform/file_system.h"

namespace kivo::journal {

inline constexpr std::string_view kJournalName = ".offload-journal.tsv";

struct JournalEntry {
  Hash128 hash;
  std::uint64_t size = 0;
  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

struct Journal {
  std::filesystem::path path;  // the file it was loaded from; appends go there
  std::unordered_map<std::string, JournalEntry> entries;
  // Only for keys whose last line carried a time.
  std::unordered_map<std::string, std::uint64_t> times;
};

// A missing file is an empty journal. A file that cannot be read, or holds text that is not
// UTF-8, fails the load whole; malformed lines are skipped. A last line cut short by a crash
// (no line feed, not valid UTF-8) never was a record and is passed over. A link or mount point
// that `fs` refuses to pass on the way (beneath.h) fails the load too.
Result<Journal> load_journal(const std::filesystem::path& file, platform::FileSystem& fs);

// Appends one whole line and flushes it to the disk; the maps change only when that worked.
// A cut line left by an earlier crash is closed off (or, when it is not text, cut away) first,
// so the new line always stands on its own. Keys that would break the line (CR, LF, bytes that
// are not UTF-8) are refused.
Status append_journal(Journal& journal, std::string_view key, const Hash128& hash,
                      std::uint64_t size, std::optional<std::uint64_t> time_ms,
                      platform::FileSystem& fs);

// One line's fields.
struct JournalRecord {
  std::string key;
  Hash128 hash;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> time_ms;
};

// Whether the key can stand in a line: one line of UTF-8 text.
bool valid_journal_key(std::string_view key);

// The lines of several records with one write and one flush to the disk (a group commit). It
// touches only the file, so it may run off the journal's own thread; `note_appended` then puts
// the records in the maps. Keys that would break a line refuse the whole group.
Status append_journal_lines(const std::filesystem::path& file,
                            const std::vector<JournalRecord>& records, platform::FileSystem& fs);
void note_appended(Journal& journal, const std::vector<JournalRecord>& records);

std::optional<JournalEntry> journal_entry(const Journal& journal, std::string_view key);
// Whether the card file at `card_file` is still the file the key's line recorded: a regular
// file (not a link) of the recorded size and, when a time was recorded, within 1 ms of it.
bool journal_has_file(const Journal& journal, std::string_view key,
                      const std::filesystem::path& card_file);

// Whole milliseconds since 1970 (rounded down); none before 1970.
std::optional<std::uint64_t> mtime_ms(const FileTime& modified);

// The third field of a line: the path and, after the last TAB "m=", the time.
struct JournalPath {
  std::string path;
  std::optional<std::uint64_t> time_ms;
};
JournalPath parse_journal_path(std::string_view field);

// The line as it is written, LF included.
std::string journal_line(std::string_view key, const Hash128& hash, std::uint64_t size,
                         std::optional<std::uint64_t> time_ms);

}  // namespace kivo::journal

/*
 * Turns the journal's tab-separated text into two maps and writes new records back as text.
 * Loading cuts the file into lines across read buffers and hands each to read_line, which ends in
 * store. Appending formats records with journal_line, has the file system write them, and then
 * passes them to that same store, so a reload gives what the maps already hold. The file write
 * must come first, because the maps may not claim a record the disk lacks. journal_has_file
 * compares a card file's current state with the maps.
 */
#include "journal/journal.h"

#include <algorithm>
#include <cstddef>

#include "base/decimal.h"
#include "base/file_read.h"
#include "base/text.h"
#include "platform/file_ops.h"
#include "platform/file_system.h"

namespace kivo::journal {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadBuffer = 8192;
constexpr std::string_view kTimeSeparator = "\tm=";

// Optional "+", then one or more hex digits with a value that fits 128 bits.
std::optional<Hash128> parse_hash_field(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  // A field of nothing but zeros gives npos here, and the min turns that into removing the whole
  // text, which stands for hash zero.
  s.remove_prefix(std::min(s.find_first_not_of('0'), s.size()));
  if (s.size() > 32) return std::nullopt;
  // Padding brings short fields to full width: "abc" becomes 29 zeros and then abc. A stray
  // character such as the minus in "-1" is left for parse_hex to refuse.
  return parse_hex(std::string(32 - s.size(), '0').append(s));
}

void store(Journal& j, std::string key, const JournalEntry& entry,
           std::optional<std::uint64_t> time_ms) {
  // Both maps must change together. A later line without a time has to drop the earlier time, or
  // journal_has_file would hold the new size against an old time. The key is moved from last
  // because times needs it first.
  if (time_ms) {
    j.times[key] = *time_ms;
  } else {
    j.times.erase(key);
  }
  j.entries[std::move(key)] = entry;
}

void read_line(Journal& j, std::string_view line) {
  const std::size_t t1 = line.find('\t');
  if (t1 == std::string_view::npos) return;
  // The first two tabs end the hash and the size; further tabs belong to the path, so
  // "1\t5\tA/tabs\tin\tpath" keeps its path whole.
  const std::size_t t2 = line.find('\t', t1 + 1);
  if (t2 == std::string_view::npos) return;
  auto hash = parse_hash_field(line.substr(0, t1));
  auto size = parse_decimal_u64(line.substr(t1 + 1, t2 - t1 - 1));
  if (!hash || !size) return;
  JournalPath p = parse_journal_path(line.substr(t2 + 1));
  store(j, std::move(p.path), {*hash, *size}, p.time_ms);
}

Error not_utf8() { return Error::other(kNotUtf8); }

}  // namespace

std::string journal_line(std::string_view key, const Hash128& hash, std::uint64_t size,
                         std::optional<std::uint64_t> time_ms) {
  std::string line = to_hex(hash);
  line += '\t';
  line += std::to_string(size);
  line += '\t';
  line += key;
  if (time_ms) {
    line += kTimeSeparator;
    line += std::to_string(*time_ms);
  }
  line += '\n';
  return line;
}

JournalPath parse_journal_path(std::string_view field) {
  // Searching from the end lets a path hold the separator itself: "a\tm=1\tm=2" gives path
  // "a\tm=1" and time 2. When no number follows, the whole field is the path.
  const std::size_t at = field.rfind(kTimeSeparator);
  if (at != std::string_view::npos) {
    if (auto t = parse_decimal_u64(field.substr(at + kTimeSeparator.size()))) {
      return {std::string(field.substr(0, at)), *t};
    }
  }
  return {std::string(field), std::nullopt};
}

Result<Journal> load_journal(const fs::path& file, platform::FileSystem& fs) {
  Journal j;
  // Set before the early return, so an empty journal also knows where its appends go.
  j.path = file;
  if (auto there = fs.state_of(file); !there) {
    if (platform::met_link_or_mount(there.error())) return fail(std::move(there.error()));
    return j;
  }
  auto in = fs.open_read(file);
  if (!in) return fail(std::move(in.error()));

  std::byte buf[kReadBuffer];
  // Carries the tail of one buffer into the next, so a record or a multi-byte character split at
  // byte 8192 is checked once it is complete.
  std::string line;
  for (;;) {
    auto n = (*in)->read(buf, sizeof buf);
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) break;
    std::string_view chunk(reinterpret_cast<const char*>(buf), *n);
    for (std::size_t lf; (lf = chunk.find('\n')) != std::string_view::npos;) {
      line.append(chunk.substr(0, lf));
      chunk.remove_prefix(lf + 1);
      if (line.ends_with('\r')) line.pop_back();
      // Checked ahead of parsing, so bad text fails the load even in a line that read_line would
      // skip as malformed.
      if (!valid_utf8(line)) return fail(not_utf8());
      read_line(j, line);
      line.clear();
    }
    line.append(chunk);
  }
  // Our appends always end in a line feed: a last line without one is the part of a line a
  // crash cut short. It is read when it is text (possibly a whole record) and passed over
  // when the cut fell inside a character; the next append closes it off or cuts it away to match.
  if (line.ends_with('\r')) line.pop_back();  // as it will read once a line feed follows
  if (!line.empty() && valid_utf8(line)) read_line(j, line);
  return j;
}

bool valid_journal_key(std::string_view key) {
  return key.find_first_of("\r\n") == std::string_view::npos && valid_utf8(key);
}

Status append_journal_lines(const fs::path& file, const std::vector<JournalRecord>& records,
                            platform::FileSystem& fs) {
  std::string lines;
  for (const auto& r : records) {
    // Refusing while the text is still in memory means one bad key leaves the file untouched for
    // the whole group.
    if (!valid_journal_key(r.key)) {
      return fail(Error::invalid_input("a journal path must be one line of UTF-8 text"));
    }
    lines += journal_line(r.key, r.hash, r.size, r.time_ms);
  }
  if (lines.empty()) return {};
  // What the loader read of a cut line stays; what it passed over goes.
  auto keep_cut_line = [](std::string_view cut) { return valid_utf8(cut); };
  return fs.append_line(file, lines, keep_cut_line);
}

void note_appended(Journal& journal, const std::vector<JournalRecord>& records) {
  for (const auto& r : records) store(journal, r.key, {r.hash, r.size}, r.time_ms);
}

Status append_journal(Journal& journal, std::string_view key, const Hash128& hash,
                      std::uint64_t size, std::optional<std::uint64_t> time_ms,
                      platform::FileSystem& fs) {
  const std::vector<JournalRecord> one = {{std::string(key), hash, size, time_ms}};
  if (auto s = append_journal_lines(journal.path, one, fs); !s) return s;
  note_appended(journal, one);
  return {};
}

std::optional<JournalEntry> journal_entry(const Journal& journal, std::string_view key) {
  auto it = journal.entries.find(std::string(key));
  if (it == journal.entries.end()) return std::nullopt;
  return it->second;
}

bool journal_has_file(const Journal& journal, std::string_view key, const fs::path& card_file) {
  if (journal.entries.empty()) return false;
  const std::string k(key);
  auto it = journal.entries.find(k);
  if (it == journal.entries.end()) return false;
  auto meta = platform::lstat_file(card_file);
  if (!meta || !meta->regular || meta->size != it->second.size) return false;
  auto recorded = journal.times.find(k);
  // Without a recorded time the matching size is enough.
  if (recorded == journal.times.end()) return true;
  auto now = mtime_ms(meta->modified);
  if (!now) return false;
  const std::uint64_t a = *now, b = recorded->second;
  // The smaller value is taken from the larger because an unsigned difference would otherwise wrap
  // round to a huge number.
  return (a > b ? a - b : b - a) < 2;
}

std::optional<std::uint64_t> mtime_ms(const FileTime& modified) {
  if (modified.secs < 0) return std::nullopt;
  const auto secs = static_cast<std::uint64_t>(modified.secs);
  // Leaves room for the largest millisecond part, 999, so the sum below cannot pass 64 bits.
  if (secs > (UINT64_MAX - 999) / 1000) return std::nullopt;
  return secs * 1000 + modified.nanos / 1000000;
}

}  // namespace kivo::journal

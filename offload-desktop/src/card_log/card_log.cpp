/*
 * Keeps one log per card, found by its volume serial, of the files that journals list, with
 * checksum, size, date and destination. record_card_log_for drives it: it reads the journal,
 * merges its lines into the old log, writes the result to the data folder and, if the settings ask
 * for it, mirrors it on the card. Each record rewrites the whole file, so an old log that cannot
 * be read stops the recording, and one mutex spans the steps from reading the old log to the
 * mirror. Failures are printed to stderr and not returned.
 */
#include "card_log/card_log.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "base/file_read.h"
#include "base/text.h"
#include "base/time_format.h"
#include "journal/journal.h"
#include "platform/file_system.h"
#include "settings/data_dir.h"
#include "settings/settings_file.h"
#include "volume/volume_info.h"

namespace kivo::card_log {

namespace fs = std::filesystem;

namespace {

// Two records of one card at the same moment would each rewrite the file from what they read.
std::mutex& record_mutex() {
  static std::mutex mu;
  return mu;
}

void diagnostic(std::string_view what, const Error& e) {
  std::fputs(fmt::format("[card-log] {}{}\n", what, e.text).c_str(), stderr);
}

// Calls f(line) for each line, a trailing "\r" removed.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    // A last line without a line feed still reaches f, and a final line feed adds no empty line:
    // "a\nb" and "a\nb\n" both give a and b. line is a view into text, so f has to copy what it
    // keeps.
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    f(line);
    if (end == text.npos) break;
    text.remove_prefix(end + 1);
  }
}

// The journal as text. Its appends always end in a line feed, so bytes after the last one are
// an append a crash cut short: when only they are not UTF-8 they are passed over, as the
// journal's own reader does.
Result<std::string> read_journal_text(const fs::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes || valid_utf8(*bytes)) return bytes;
  std::size_t lf = bytes->rfind('\n');
  // Without a line feed no append was finished, and the journal counts as empty.
  std::string whole = lf == std::string::npos ? std::string() : bytes->substr(0, lf + 1);
  // Bad bytes before the last line feed are not a cut append, so the whole journal is refused.
  if (!valid_utf8(whole)) return fail(Error::other(kNotUtf8));
  return whole;
}

void apply_journal(std::string_view journal, const std::string& today, std::string_view destination,
                   CardLog& log) {
  for_each_line(journal, [&](std::string_view line) {
    std::size_t t1 = line.find('\t');
    if (t1 == line.npos) return;
    std::size_t t2 = line.find('\t', t1 + 1);
    if (t2 == line.npos) return;
    journal::JournalPath p = journal::parse_journal_path(line.substr(t2 + 1));
    if (trim(p.path).empty()) return;
    // Replaces what the log held for this path, so the newest record wins, and within one journal
    // the last line for a path does.
    log[p.path] = {std::string(line.substr(0, t1)), std::string(line.substr(t1 + 1, t2 - t1 - 1)),
                   today, std::string(destination)};
  });
}

}  // namespace

// Adds to log without clearing it; a path that is already there gets the new record.
void parse_card_log(std::string_view text, CardLog& log) {
  for_each_line(text, [&](std::string_view line) {
    if (line.starts_with('#') || trim(line).empty()) return;
    std::string_view f[4];
    for (std::string_view& field : f) {
      std::size_t tab = line.find('\t');
      // Leaves the lambda, not just the loop: a line with fewer than four TABs is dropped whole
      // and never stored in part.
      if (tab == line.npos) return;
      field = line.substr(0, tab);
      line.remove_prefix(tab + 1);
    }
    // The destination takes the rest of the line, TABs included.
    log[std::string(f[2])] = {std::string(f[0]), std::string(f[1]), std::string(f[3]),
                              std::string(line)};
  });
}

std::string card_log_text(const CardLog& log) {
  std::string out;
  for (const auto& [path, r] : log) {
    // The order has to stay the one parse_card_log cuts: checksum, size, path, date, destination.
    out += fmt::format("{}\t{}\t{}\t{}\t{}\n", r.checksum, r.bytes, path, r.verified_on,
                       r.destination);
  }
  return out;
}

Result<CardLog> read_card_log(const fs::path& path) {
  auto text = read_whole_file(path, kCardLogBytes);
  CardLog log;
  if (text && valid_utf8(*text)) parse_card_log(*text, log);
  // This error stands for two cases below: a file over the byte limit, reported as EFBIG, and more
  // than kCardLogRecords different paths. Exactly that many still pass.
  Result<CardLog> out = fail(Error::other(std::string(kCardLogTooLong)));
  if (!text) {
    if (text.error().os_code != EFBIG) out = fail(std::move(text.error()));
  } else if (!valid_utf8(*text)) {
    out = fail(Error::other(kNotUtf8));
  } else if (log.size() <= kCardLogRecords) {
    return log;
  }
  return out;
}

std::optional<fs::path> card_log_path(std::uint32_t serial) {
  auto dir = settings::data_dir();
  if (!dir) return std::nullopt;
  // The serial has 32 bits but is padded to sixteen digits: 0x1234abcd gives 000000001234abcd.tsv.
  return *dir / "card-log" / fmt::format("{:016x}.tsv", serial);
}

std::string destination_name(const fs::path& destination) {
  std::string text = path_text(destination);
  // Trailing slashes go first, so "/mnt/raid/" gives "raid". A lone "/" is kept, its name comes
  // out empty, and the full text is returned instead.
  std::string_view v = text;
  while (v.size() > 1 && v.ends_with('/')) v.remove_suffix(1);
  std::size_t slash = v.rfind('/');
  std::string_view name = slash == v.npos ? v : v.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return text;
  return std::string(name);
}

void record_card_log(const fs::path& card_root, const fs::path& journal_path,
                     std::string_view destination) {
  record_card_log_for(volume::volume_serial(card_root), card_root, journal_path, destination);
}

void record_card_log_for(std::optional<std::uint32_t> serial, const fs::path& card_root,
                         const fs::path& journal_path, std::string_view destination) {
  if (!serial) return;
  auto journal = read_journal_text(journal_path);
  if (!journal) return diagnostic("journal unreadable, nothing recorded: ", journal.error());
  auto path = card_log_path(*serial);
  if (!path) return;

  // Held until the function returns, so the mirror on the card is also written in turn and an
  // older text cannot land over a newer one.
  std::lock_guard lock(record_mutex());
  CardLog log;
  // A log that does not exist yet is the one error that goes on, with an empty log: the first
  // record of a card.
  if (auto old = read_card_log(*path)) {
    log = std::move(*old);
  } else if (!is_not_found(old.error())) {
    // Rewriting it would drop the records it holds.
    return diagnostic("card log unreadable, nothing recorded: ", old.error());
  }
  apply_journal(*journal, utc_date(now_file_time().secs), destination, log);
  std::string text = card_log_text(log);

  platform::FileSystem& files = platform::real_files();
  if (Status s = files.create_folders(path->parent_path()); !s) {
    return diagnostic("cannot create history dir: ", s.error());
  }
  fs::path temp = *path;
  temp += ".tmp";
  if (Status s = files.write_atomic(*path, text, {temp, 0644}); !s) {
    // There is no return here: when the data folder cannot be written, the copy on the card is
    // still tried.
    diagnostic("history write failed: ", s.error());
  }

  // The setting governs only the mirror; the log in the data folder has been handled by now.
  if (!settings::settings_or_default().card_log) return;
  fs::path on_card = card_root / kOnCardLogName;
  fs::path on_card_temp = on_card;
  on_card_temp += ".tmp";
  if (Status s =
          files.write_atomic(on_card, std::string(kOnCardHeader) + text, {on_card_temp, 0644});
      !s) {
    diagnostic("card mirror failed (write-protected card?): ", s.error());
  }
}

}  // namespace kivo::card_log

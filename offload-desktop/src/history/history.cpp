#include "history/history.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "base/time_format.h"
#include "history/line_reader.h"
#include "platform/file_system.h"
#include "settings/data_dir.h"
#include "settings/folder_lock.h"
#include "settings/strict_json.h"

namespace kivo::history {

namespace fs = std::filesystem;

namespace {

// Appends, trims and deletes of this process take turns, so that runs finishing together never
// interleave their lines or lose one to a trim.
std::mutex& history_mutex() {
  static std::mutex mu;
  return mu;
}

// Keeps the newest kHistoryLines lines. A file that could not be read to its end is not
// rewritten: that would drop the lines behind the unreadable one.
void trim(const fs::path& path) {
  auto read = read_lines(path);
  if (!read || !read->whole || read->lines.size() <= kHistoryLines) return;
  std::string text;
  for (auto it = read->lines.end() - kHistoryLines; it != read->lines.end(); ++it) {
    text += *it;
    text += '\n';
  }
  struct stat st {};
  mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  fs::path temp = path;
  temp += ".tmp";
  (void)platform::real_files().write_atomic(path, text, {temp, mode});
}

}  // namespace

nlohmann::ordered_json entry_to_json(const Entry& e) { return settings::record_to_json(e); }

std::string entry_json(const Entry& e) { return settings::dump_json(entry_to_json(e)); }

std::optional<Entry> parse_entry_line(std::string_view line) {
  // The library would skip a byte-order mark; a line of ours never starts with one.
  if (line.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto json = settings::parse_strict_json(line);
  if (!json) return std::nullopt;
  Entry e;
  if (!settings::read_record(*json, e, false)) return std::nullopt;
  return e;
}

std::optional<fs::path> history_path() {
  auto dir = settings::data_dir();
  if (!dir) return std::nullopt;
  return *dir / "history.jsonl";
}

void append_history(const Entry& e) {
  auto path = history_path();
  if (!path) return;
  std::lock_guard lock(history_mutex());
  platform::FileSystem& files = platform::real_files();
  (void)files.create_folders(path->parent_path());
  // Another process's trim between this append and its own would drop this line.
  settings::FolderLock folder(path->parent_path());
  // A last line that a crash cut short is cut away, so that the new line does not fuse with
  // it; one that is a whole entry and only lacks its line end keeps it.
  (void)files.append_line(*path, entry_json(e) + "\n",
                          [](std::string_view cut) { return parse_entry_line(cut).has_value(); });
  trim(*path);
}

std::vector<Entry> read_history(std::size_t limit) {
  std::vector<Entry> out;
  auto path = history_path();
  if (!path) return out;
  auto read = read_lines(*path);
  if (!read) return out;
  for (const std::string& line : read->lines) {
    if (auto e = parse_entry_line(line)) out.push_back(std::move(*e));
  }
  std::reverse(out.begin(), out.end());
  if (limit != 0 && out.size() > limit) out.resize(limit);
  return out;
}

Status delete_history() {
  auto path = history_path();
  if (!path) return {};
  std::lock_guard lock(history_mutex());
  settings::FolderLock folder(path->parent_path());
  if (::unlink(path->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    return fail(Error::other("could not clear the history: " + Error::system(errno).text));
  }
  return {};
}

std::string utc_minute_stamp() { return utc_minutes(now_file_time().secs); }

}  // namespace kivo::history

#include "settings/seen_cameras.h"

#include <string>

#include "base/file_read.h"
#include "base/text.h"
#include "base/time_format.h"
#include "platform/file_system.h"
#include "settings/data_dir.h"

namespace kivo::settings {

namespace {

bool listed(std::string_view text, std::string_view identity) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (trim(line.substr(0, line.find('\t'))) == identity) return true;
    if (end == text.npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

bool holds_line_break_or_tab(std::string_view s) { return s.find_first_of("\t\r\n") != s.npos; }

// A label is shown, never parsed: a tab or line break in it becomes a blank rather than
// starting a field or a line of its own.
std::string one_field(std::string_view label) {
  std::string out(label);
  for (char& c : out) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

}  // namespace

void note_seen_camera(std::string_view identity, std::string_view label) {
  std::string_view id = trim(identity);
  // An identity is the line's key: one that cannot stand in a field is not recorded.
  if (id.empty() || holds_line_break_or_tab(id)) return;
  auto dir = data_dir();
  if (!dir) return;
  std::filesystem::path file = *dir / "seen-cameras.tsv";
  if (auto text = read_utf8_file(file); text && listed(*text, id)) return;
  platform::FileSystem& files = platform::real_files();
  (void)files.create_folders(*dir);
  std::int64_t secs = now_file_time().secs;
  std::string line =
      std::string(id) + "\t" + one_field(label) + "\t" + std::to_string(secs < 0 ? 0 : secs) + "\n";
  // A line a crash cut short is ended (or, when the cut fell inside a character, cut away), so
  // that this one stands on its own and the file stays text.
  (void)files.append_line(file, line, [](std::string_view cut) { return valid_utf8(cut); });
}

}  // namespace kivo::settings

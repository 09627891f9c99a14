#include "settings/seen_cameras.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "base/file_read.h"
#include "base/text.h"
#include "base/time_format.h"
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

}  // namespace

void note_seen_camera(std::string_view identity, std::string_view label) {
  std::string_view id = trim(identity);
  if (id.empty()) return;
  auto dir = data_dir();
  if (!dir) return;
  std::filesystem::path file = *dir / "seen-cameras.tsv";
  std::string line;
  if (auto text = read_utf8_file(file)) {
    if (listed(*text, id)) return;
    // A line torn by a crash is ended, so that this one stands on its own.
    if (!text->empty() && text->back() != '\n') line = "\n";
  }
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::int64_t secs = now_file_time().secs;
  line += std::string(id) + "\t" + std::string(label) + "\t" + std::to_string(secs < 0 ? 0 : secs) +
          "\n";
  // One write, so that a line is never split by another writer.
  [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace kivo::settings

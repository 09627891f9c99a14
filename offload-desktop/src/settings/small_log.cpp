#include "settings/small_log.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include "base/atomic_file.h"
#include "base/text.h"
#include "platform/file_system.h"
#include "settings/data_dir.h"

namespace kivo::settings {

namespace {

namespace fs = std::filesystem;

// One append or trim at a time in this process, so a trim never drops a line appended meanwhile.
std::mutex& log_lock() {
  static auto* m = new std::mutex;  // used by pool workers until the process ends
  return *m;
}

// Rewrites a log grown past its bound with the whole lines of its last half.
void keep_newest_lines(const fs::path& log) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(log, ec);
  if (ec || size <= kSmallLogBytes) return;
  std::ifstream in(log, std::ios::binary);
  const std::uint64_t keep = kSmallLogBytes / 2;
  in.seekg(static_cast<std::streamoff>(size - keep));
  std::string tail(keep, '\0');
  in.read(tail.data(), static_cast<std::streamsize>(keep));
  if (!in) return;
  const std::size_t start = tail.find('\n');
  tail.erase(0, start == std::string::npos ? tail.size() : start + 1);
  (void)write_file_atomic(log, tail);
}

}  // namespace

std::string log_text(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto c = static_cast<unsigned char>(message[i]);
    // C1 controls (U+0080 to U+009F) are line breaks to some readers too.
    const bool c1 = c == 0xc2 && i + 1 < message.size() &&
                    static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(message[i + 1]) <= 0x9f;
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c1) {
      out += fmt::format("\\xc2\\x{:02x}", static_cast<unsigned char>(message[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void append_small_log(std::string_view log_name, std::string_view message) {
  auto dir = data_dir();
  if (!dir) return;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  const std::string line =
      std::to_string(secs < 0 ? 0 : secs) + " " + log_text(plain_text(message)) + "\n";
  const fs::path log = *dir / log_name;
  std::lock_guard lock(log_lock());
  (void)platform::real_files().append_line(log, line, [](std::string_view) { return true; });
  keep_newest_lines(log);
}

}  // namespace kivo::settings

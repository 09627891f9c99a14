#include "main/wrap_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "platform/append_line.h"
#include "settings/data_dir.h"
#include "volume/volume_info.h"

namespace kivo::main {

namespace fs = std::filesystem;

namespace {

struct Wraps {
  std::mutex mu;
  std::map<std::string, int> roots;
};
Wraps& wraps() {
  static auto* w = new Wraps;  // used by pool workers until the process ends
  return *w;
}

std::string root_key(const std::string& path) {
  std::string key = path;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

}  // namespace

void append_wrap_log(const std::string& message) {
  auto dir = settings::data_dir();
  if (!dir) return;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  std::string line = std::to_string(secs < 0 ? 0 : secs) + " " + message + "\n";
  (void)platform::append_line(*dir / "wrap.log", line, [](std::string_view) { return true; });
}

void remove_blackbox_marker(const std::string& root, const std::string& reason, int tries,
                            std::chrono::milliseconds pause) {
  fs::path marker = fs::path(root) / kBlackboxMarker;
  for (int attempt = 0; attempt < std::max(tries, 1); ++attempt) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (::lstat(marker.c_str(), &st) != 0) return;
    if (::unlink(marker.c_str()) == 0) {
      append_wrap_log("black box marker removed from " + root + " (" + reason + ")");
      return;
    }
    std::this_thread::sleep_for(pause);
  }
  append_wrap_log("black box marker could not be removed from " + root + " (" + reason + ")");
}

WrapInFlight::WrapInFlight(const std::string& path) {
  auto root = volume::volume_root(path);
  root_ = root_key(root ? path_text(*root) : path);
  std::lock_guard lk(wraps().mu);
  ++wraps().roots[root_];
}

WrapInFlight::~WrapInFlight() {
  std::lock_guard lk(wraps().mu);
  if (--wraps().roots[root_] <= 0) wraps().roots.erase(root_);
}

bool wrap_in_flight(const std::string& root) {
  std::lock_guard lk(wraps().mu);
  return wraps().roots.contains(root_key(root));
}

}  // namespace kivo::main

// Test driver: one offload of a card folder to destination folders, the outcome as JSON.
//   kivo_offload --card DIR --dest DIR [--dest DIR ...] [--layout PATTERN] [--client T]
//                [--project T] [--date T] [--camera T] [--card-name T] [--contents full|media]
//                [--stall-timeout-ms N] [--hold-at-bytes N] [--hold-at-folder-flush N]
//                [--hold-at-end 1] [--hold-until-input 1] [--mounts-are-drives]
// --mounts-are-drives: a RAM disk, or a FUSE mount whose storage cannot be named, counts as a
// drive of its own, keyed by its mount (tests use them as drives); in a build with the test
// hooks, KIVO_TEST_MOUNTS_ARE_DRIVES=1 in the environment does the same.
// --hold-at-bytes: once a copy has N bytes written, print "holding PATH" and hang there, so a
// test can kill the run at a known point of a copy. --hold-at-folder-flush: the same before the
// N-th folder flush on the last destination (copies renamed there, their group not yet flushed).
// --hold-until-input: those two holds wait for a line on standard input instead, then the run
// goes on without holding again, so a test can act while the run is held and let it finish.
// --hold-at-end: once the last file is done (the run's final progress record), print "holding at
// the end" and wait for a line on standard input, then finish the run, so a test can act on the
// card between the copies and the verdict.
// Exits 0 with an outcome (whatever the verdict), 1 on an error of the whole run, 2 on bad
// arguments. SIGINT stops the run as the operator's stop would.
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/hash.h"
#include "base/text.h"
#include "base/time_format.h"
#include "card/offload.h"
#include "clips/contents_mode.h"
#include "layout/layout.h"
#include "testing/fault_fs.h"

namespace {

std::atomic<bool>* g_stop = nullptr;

void on_sigint(int) {
  if (g_stop) g_stop->store(true);
}

const char* safety_text(kivo::card::Safety s) {
  return s == kivo::card::Safety::kVerified ? "verified"
         : s == kivo::card::Safety::kSingle ? "single"
                                            : "failed";
}

const char* status_text(kivo::card::DestinationStatus s) {
  return s == kivo::card::DestinationStatus::kVerified ? "verified"
         : s == kivo::card::DestinationStatus::kFailed ? "failed"
                                                       : "skipped";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kivo;
  std::filesystem::path card_dir;
  std::vector<std::filesystem::path> dests;
  std::string pattern, contents = "full";
  card::OffloadSettings settings;
  settings.camera = "Camera";
  settings.date = utc_date(now_file_time().secs);
  long stall_ms = 0;
  long long hold_at = -1;
  long long hold_at_flush = -1;
  bool hold_at_end = false;
  bool hold_until_input = false;
  bool mounts_are_drives = false;
#ifdef KIVO_TEST_HOOKS
  if (const char* v = std::getenv("KIVO_TEST_MOUNTS_ARE_DRIVES"))
    mounts_are_drives = v == std::string("1");
#endif
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--mounts-are-drives") {
      mounts_are_drives = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::cerr << "missing value for " << a << "\n";
      return 2;
    }
    std::string v = argv[++i];
    if (a == "--card")
      card_dir = v;
    else if (a == "--dest")
      dests.emplace_back(v);
    else if (a == "--layout")
      pattern = v;
    else if (a == "--client")
      settings.client = v;
    else if (a == "--project")
      settings.project = v;
    else if (a == "--date")
      settings.date = v;
    else if (a == "--camera")
      settings.camera = v;
    else if (a == "--card-name")
      settings.card = v;
    else if (a == "--contents")
      contents = v;
    else if (a == "--stall-timeout-ms")
      stall_ms = std::strtol(v.c_str(), nullptr, 10);
    else if (a == "--hold-at-bytes")
      hold_at = std::strtoll(v.c_str(), nullptr, 10);
    else if (a == "--hold-at-folder-flush")
      hold_at_flush = std::strtoll(v.c_str(), nullptr, 10);
    else if (a == "--hold-at-end")
      hold_at_end = v == "1";
    else if (a == "--hold-until-input")
      hold_until_input = v == "1";
    else {
      std::cerr << "unknown argument " << a << "\n";
      return 2;
    }
  }
  if (card_dir.empty()) {
    std::cerr << "--card is required\n";
    return 2;
  }
  if (settings.card.empty()) {
    auto name = card_dir.lexically_normal().filename();
    if (name.empty()) name = card_dir.lexically_normal().parent_path().filename();
    settings.card = name.empty() ? "Card" : path_text(name);
  }
  auto layout = layout::parse_layout(pattern);
  if (!layout) {
    std::cerr << "the folder layout cannot be used: " << layout.error().text << "\n";
    return 1;
  }
  settings.layout = *layout;
  settings.contents =
      clips::is_media_contents(contents) ? card::Contents::kMedia : card::Contents::kFull;

  auto stop = new_stop_flag();
  auto pause = new_pause_flag();
  g_stop = stop.get();
  std::signal(SIGINT, on_sigint);
  card::OffloadEnv env;
  env.mounts_are_drives = mounts_are_drives;
  if (stall_ms > 0) env.stall_timeout = std::chrono::milliseconds(stall_ms);
  struct Held {
    std::mutex mu;
    std::condition_variable cv;
    bool reading = false;
    bool released = false;
  };
  auto held = std::make_shared<Held>();
  auto hold = [held, hold_until_input](const std::filesystem::path& p) {
    std::unique_lock lk(held->mu);
    if (held->released) return;
    std::printf("holding %s\n", p.c_str());
    std::fflush(stdout);
    if (!hold_until_input) {
      lk.unlock();
      for (;;) ::pause();
    }
    if (held->reading) {
      held->cv.wait(lk, [&] { return held->released; });
      return;
    }
    held->reading = true;
    lk.unlock();
    std::string line;
    std::getline(std::cin, line);
    lk.lock();
    held->released = true;
    held->cv.notify_all();
  };
  if (hold_at >= 0 || hold_at_flush >= 0) {
    auto faults = std::make_shared<testing::FaultFs>();
    if (hold_at >= 0) {
      faults->after_write = [hold_at, hold](const std::filesystem::path& p, std::uint64_t written) {
        if (written >= static_cast<std::uint64_t>(hold_at)) hold(p);
      };
    }
    if (hold_at_flush >= 0) {
      auto flushes = std::make_shared<std::atomic<long long>>(0);
      const std::string last = dests.back().string();
      faults->before_step = [=](testing::FaultFs::Op op, const std::filesystem::path& p) {
        // Folders copies were renamed in; not the proof folder the run flushes as it prepares.
        if (op != testing::FaultFs::Op::kSyncFolder || !p.string().starts_with(last) ||
            p.filename() == "_verification") {
          return;
        }
        if (flushes->fetch_add(1) + 1 == hold_at_flush) hold(p);
      };
    }
    env.files = faults;
  }

  card::ProgressSink progress;
  if (hold_at_end) {
    progress = {
        "driver", [](const card::OffloadProgress& p) {
          if (p.phase != "verifying" || !p.current_file.empty() || p.done_files != p.total_files) {
            return;
          }
          std::printf("holding at the end\n");
          std::fflush(stdout);
          std::string line;
          std::getline(std::cin, line);
        }};
  }
  auto out = card::offload_card(card_dir, dests, settings, progress, stop, pause, {}, env);
  if (!out) {
    std::cerr << plain_text(out.error().text) << "\n";  // for a terminal: names unmarked
    return 1;
  }
  nlohmann::ordered_json j;
  j["safety"] = safety_text(out->safety);
  j["status"] = nlohmann::json::array();
  for (auto s : out->status) j["status"].push_back(status_text(s));
  j["warnings"] = out->warnings;
  j["card_folder"] = path_text(out->card_folder);
  j["bytes"] = out->bytes;
  j["checked"] = out->checked;
  j["filtered"] = out->filtered;
  j["dropped"] = out->dropped;
  j["files"] = nlohmann::json::array();
  for (const auto& f : out->files) {
    nlohmann::ordered_json r;
    r["path"] = path_text(f.path);
    r["hash"] = to_hex(f.hash);
    r["size"] = f.size;
    r["verified"] = f.verified;
    j["files"].push_back(r);
  }
  std::cout << j.dump() << "\n";
  return 0;
}

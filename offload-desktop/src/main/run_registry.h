// The process-wide registries of the runs in flight: each run's stop and pause switches under its
// run token, the cancels that came before their run registered, and the runs that just ended.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "offload/pause.h"

namespace kivo::main {

// What a run reads and writes, so no drive it uses is ejected under it.
struct RunPaths {
  std::string token;
  std::string source;
  std::vector<std::string> destinations;
};

class RunRegistry {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RunRegistry(std::function<Clock::time_point()> now = Clock::now)
      : now_(std::move(now)) {}

  // The run's stop switch; already set when a cancel for the token is under 5 whole seconds old.
  offload::StopFlag register_stop_flag(const std::string& token);
  offload::PauseFlag register_pause_flag(const std::string& token);
  // At the end of every run, however it ended.
  void unregister_run(const std::string& token);
  // Stops the run with this token, or remembers the cancel for a run that has not registered
  // yet, unless a run with that token ended in the last 5 s.
  void cancel_run(const std::string& token);
  // Sets the switch of every registered run.
  void stop_all_runs();
  std::optional<offload::PauseFlag> pause_flag_of(const std::string& token);
  // Kept until the run unregisters.
  void set_run_paths(const std::string& token, RunPaths paths);
  std::vector<RunPaths> live_run_paths();

 private:
  long age_secs(Clock::time_point t) const;

  std::function<Clock::time_point()> now_;
  std::mutex stop_mu_;
  std::map<std::string, offload::StopFlag, std::less<>> stop_flags_;
  std::mutex pause_mu_;
  std::map<std::string, offload::PauseFlag, std::less<>> pause_flags_;
  std::mutex times_mu_;  // both time maps
  std::map<std::string, Clock::time_point, std::less<>> early_cancels_;
  std::map<std::string, Clock::time_point, std::less<>> recently_finished_;
  std::mutex paths_mu_;
  std::map<std::string, RunPaths, std::less<>> run_paths_;
};

// The one registry of the process (never destroyed, so workers that outlive main can use it).
RunRegistry& run_registry();

// The stop switch of the archive re-check: cleared when a re-check starts, set by a cancel.
std::atomic<bool>& archive_stop();

}  // namespace kivo::main

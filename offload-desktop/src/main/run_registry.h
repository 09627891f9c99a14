// The process-wide registries of the runs in flight: each run's stop and pause switches and the
// paths it uses under its run token, the cancels that came before their run registered, and the
// runs that just ended. Besides, the archive re-check's stop switch and running flag.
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

#include "base/run_switches.h"

namespace kivo::main {

// The card path and destination paths of one run, as the request named them.
struct RunPaths {
  std::string token;
  std::string source;
  std::vector<std::string> destinations;
};

// What a registered run holds; the run keeps its own references after it is unregistered.
struct RunSwitches {
  kivo::StopFlag stop;
  kivo::PauseFlag pause;
};

class RunRegistry {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RunRegistry(std::function<Clock::time_point()> now = Clock::now)
      : now_(std::move(now)) {}

  // Registers the run's two switches and its paths in one step. None, and nothing changed, when
  // a run with this token is still registered: a second run under a live token would take over
  // the first's switches, and the first's end would unregister the second. The stop switch
  // starts set when a cancel for the token is under 5 whole seconds old.
  std::optional<RunSwitches> register_run(RunPaths paths);
  // At the end of every run, however it ended. The token is remembered for 5 s, so a late
  // cancel of the run is dropped; older remembered tokens go then.
  void unregister_run(const std::string& token);
  // Stops the run with this token, or remembers the cancel for a run that has not registered
  // yet, unless a run with that token ended in the last 5 s.
  void cancel_run(const std::string& token);
  // Sets the stop switch of every registered run.
  void stop_all_runs();
  std::optional<kivo::PauseFlag> pause_flag_of(const std::string& token);
  // Card path and destination paths of every registered run.
  std::vector<RunPaths> live_run_paths();
  // The cancels and ended runs remembered now.
  std::size_t remembered_tokens();

 private:
  struct Run {
    RunSwitches switches;
    RunPaths paths;
  };
  long age_secs(Clock::time_point t) const;
  // Drops the remembered times that no longer count; under times_mu_.
  void forget_old_times();

  std::function<Clock::time_point()> now_;
  std::mutex runs_mu_;
  std::map<std::string, Run, std::less<>> runs_;
  std::mutex times_mu_;  // both time maps
  std::map<std::string, Clock::time_point, std::less<>> early_cancels_;
  std::map<std::string, Clock::time_point, std::less<>> recently_finished_;
};

// The one registry of the process (never destroyed, so workers that outlive main can use it).
RunRegistry& run_registry();

// The stop switch of the archive re-check: cleared when a re-check starts, set by a cancel.
std::atomic<bool>& archive_stop();
// True while a re-check runs. One at a time: they would share the one stop switch.
bool archive_check_running();
// Marks a re-check as running; false, and nothing changed, when one runs already.
bool begin_archive_check();
void end_archive_check();

}  // namespace kivo::main

/*
 * Keeps the runs in flight under their tokens and lets other threads stop or pause them through
 * shared switches. Registering, ending and cancelling a run each take both locks together, so a
 * token passes from coming to live to just ended without a gap in which a cancel could be misread.
 * The archive flags at the end are separate and need no lock.
 */
#include "main/run_registry.h"

#include <mutex>

namespace kivo::main {

namespace {

// On the heap and not freed, so a thread still at work while the process exits can use it.
std::atomic<bool>& archive_running() {
  static auto* flag = new std::atomic<bool>(false);
  return *flag;
}

}  // namespace

// Cut down to whole seconds: 4.9 s gives 4, so a time counts until it is a full 5 s old.
long RunRegistry::age_secs(Clock::time_point t) const {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(now_() - t).count());
}

std::optional<RunSwitches> RunRegistry::register_run(RunPaths paths) {
  // Both locks at once: a cancel between the early-cancel check and the registration would
  // otherwise be kept as an early cancel while the run goes on.
  std::scoped_lock lk(runs_mu_, times_mu_);
  if (runs_.contains(paths.token)) return std::nullopt;
  bool start_stopped = false;
  recently_finished_.erase(paths.token);
  auto it = early_cancels_.find(paths.token);
  if (it != early_cancels_.end()) {
    start_stopped = age_secs(it->second) < 5;
    early_cancels_.erase(it);
  }
  RunSwitches switches{kivo::new_stop_flag(), kivo::new_pause_flag()};
  if (start_stopped) switches.stop->store(true);
  // Copied out first, because paths is moved in the same call and the order of its arguments is
  // not fixed.
  std::string token = paths.token;
  runs_.emplace(std::move(token), Run{switches, std::move(paths)});
  return switches;
}

void RunRegistry::forget_old_times() {
  for (auto* m : {&early_cancels_, &recently_finished_}) {
    std::erase_if(*m, [&](const auto& e) { return age_secs(e.second) > 4; });
  }
}

void RunRegistry::unregister_run(const std::string& token) {
  std::scoped_lock lk(runs_mu_, times_mu_);
  runs_.erase(token);
  forget_old_times();
  recently_finished_[token] = now_();
}

void RunRegistry::cancel_run(const std::string& token) {
  std::scoped_lock lk(runs_mu_, times_mu_);
  auto it = runs_.find(token);
  if (it != runs_.end()) {
    it->second.switches.stop->store(true);
    return;
  }
  forget_old_times();
  // Kept as an early cancel, this one would stop the next run that uses the same token.
  if (recently_finished_.contains(token)) return;
  early_cancels_[token] = now_();
}

void RunRegistry::stop_all_runs() {
  std::lock_guard lk(runs_mu_);
  for (auto& [token, run] : runs_) run.switches.stop->store(true);
}

std::optional<kivo::PauseFlag> RunRegistry::pause_flag_of(const std::string& token) {
  std::lock_guard lk(runs_mu_);
  auto it = runs_.find(token);
  if (it == runs_.end()) return std::nullopt;
  return it->second.switches.pause;
}

std::vector<RunPaths> RunRegistry::live_run_paths() {
  std::lock_guard lk(runs_mu_);
  std::vector<RunPaths> out;
  out.reserve(runs_.size());
  for (const auto& [token, run] : runs_) out.push_back(run.paths);
  return out;
}

std::size_t RunRegistry::remembered_tokens() {
  std::lock_guard lk(times_mu_);
  return early_cancels_.size() + recently_finished_.size();
}

RunRegistry& run_registry() {
  static RunRegistry* r = new RunRegistry();
  return *r;
}

std::atomic<bool>& archive_stop() {
  static auto* flag = new std::atomic<bool>(false);
  return *flag;
}

bool archive_check_running() { return archive_running().load(); }

bool begin_archive_check() {
  bool expected = false;
  // Tests and sets in one step, so of two callers at once only one gets true.
  return archive_running().compare_exchange_strong(expected, true);
}

void end_archive_check() { archive_running().store(false); }

}  // namespace kivo::main

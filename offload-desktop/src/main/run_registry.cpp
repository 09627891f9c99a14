#include "main/run_registry.h"

#include <mutex>

namespace kivo::main {

long RunRegistry::age_secs(Clock::time_point t) const {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(now_() - t).count());
}

offload::StopFlag RunRegistry::register_stop_flag(const std::string& token) {
  // Both locks at once: a cancel between the early-cancel check and the flag's registration
  // would otherwise be kept as an early cancel while the run goes on.
  std::scoped_lock lk(stop_mu_, times_mu_);
  bool start_stopped = false;
  recently_finished_.erase(token);
  auto it = early_cancels_.find(token);
  if (it != early_cancels_.end()) {
    start_stopped = age_secs(it->second) < 5;
    early_cancels_.erase(it);
  }
  offload::StopFlag flag = offload::new_stop_flag();
  if (start_stopped) flag->store(true);
  stop_flags_[token] = flag;
  return flag;
}

offload::PauseFlag RunRegistry::register_pause_flag(const std::string& token) {
  offload::PauseFlag flag = offload::new_pause_flag();
  std::lock_guard lk(pause_mu_);
  pause_flags_[token] = flag;
  return flag;
}

void RunRegistry::unregister_run(const std::string& token) {
  {
    std::lock_guard lk(stop_mu_);
    stop_flags_.erase(token);
  }
  {
    std::lock_guard lk(times_mu_);
    recently_finished_[token] = now_();
  }
  {
    std::lock_guard lk(pause_mu_);
    pause_flags_.erase(token);
  }
  std::lock_guard lk(paths_mu_);
  run_paths_.erase(token);
}

void RunRegistry::cancel_run(const std::string& token) {
  std::scoped_lock lk(stop_mu_, times_mu_);
  auto it = stop_flags_.find(token);
  if (it != stop_flags_.end()) {
    it->second->store(true);
    return;
  }
  for (auto* m : {&early_cancels_, &recently_finished_}) {
    std::erase_if(*m, [&](const auto& e) { return age_secs(e.second) > 4; });
  }
  if (recently_finished_.contains(token)) return;
  early_cancels_[token] = now_();
}

void RunRegistry::stop_all_runs() {
  std::lock_guard lk(stop_mu_);
  for (auto& [token, flag] : stop_flags_) flag->store(true);
}

std::optional<offload::PauseFlag> RunRegistry::pause_flag_of(const std::string& token) {
  std::lock_guard lk(pause_mu_);
  auto it = pause_flags_.find(token);
  if (it == pause_flags_.end()) return std::nullopt;
  return it->second;
}

void RunRegistry::set_run_paths(const std::string& token, RunPaths paths) {
  paths.token = token;
  std::lock_guard lk(paths_mu_);
  run_paths_[token] = std::move(paths);
}

std::vector<RunPaths> RunRegistry::live_run_paths() {
  std::lock_guard lk(paths_mu_);
  std::vector<RunPaths> out;
  for (const auto& [token, paths] : run_paths_) out.push_back(paths);
  return out;
}

RunRegistry& run_registry() {
  static RunRegistry* r = new RunRegistry();
  return *r;
}

std::atomic<bool>& archive_stop() {
  static auto* flag = new std::atomic<bool>(false);
  return *flag;
}

}  // namespace kivo::main

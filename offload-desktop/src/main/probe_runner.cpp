/*
 * Counts the running probes of each key and remembers the stuck keys, all under one mutex. A stuck
 * key is refused until its last running probe ends.
 */
#include "main/probe_runner.h"

namespace kivo::main {

bool StuckProbes::begin(const std::string& key) {
  std::lock_guard lk(mu_);
  if (stuck_.contains(key)) return false;
  ++running_[key];
  return true;
}

void StuckProbes::end(const std::string& key) {
  std::lock_guard lk(mu_);
  auto it = running_.find(key);
  if (it == running_.end() || --it->second > 0) return;
  running_.erase(it);
  stuck_.erase(key);
}

void StuckProbes::given_up(const std::string& key) {
  std::lock_guard lk(mu_);
  // A probe that ended just before the runner gave up is not marked: no later end would clear the
  // key.
  if (running_.contains(key)) stuck_.insert(key);
}

std::size_t StuckProbes::stuck_count() {
  std::lock_guard lk(mu_);
  return stuck_.size();
}

StuckProbes& stuck_probes() {
  static auto* s = new StuckProbes;  // used by detached probes until the process ends
  return *s;
}

}  // namespace kivo::main

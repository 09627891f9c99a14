// The run's stop and pause switches, the phase codes, the progress callback shapes and the
// stall time-out: shared by the read-back, the copy engine, the offload routine and the run
// registry, so they live below all of them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace kivo {

// Shared booleans: false until set. Held by the run registry, the routine, the engine and any
// detached read-back thread; each lives as long as its last holder.
using StopFlag = std::shared_ptr<std::atomic<bool>>;
using PauseFlag = std::shared_ptr<std::atomic<bool>>;

inline StopFlag new_stop_flag() { return std::make_shared<std::atomic<bool>>(false); }
inline PauseFlag new_pause_flag() { return std::make_shared<std::atomic<bool>>(false); }
inline void pause(const PauseFlag& flag) { flag->store(true); }
inline void resume(const PauseFlag& flag) { flag->store(false); }
inline bool is_set(const std::shared_ptr<std::atomic<bool>>& flag) {
  return flag && flag->load(std::memory_order_relaxed);
}

// The progress record names each phase by its word; no stored file or answer holds the number.
enum class Phase : std::uint8_t { kCopying, kVerifying, kChecking, kPaused };

// (phase, bytes): see the meanings of each pair in the engine and the read-back.
using EngineProgress = std::function<void(Phase phase, std::uint64_t bytes)>;
using PhaseCallback = std::function<void(Phase phase)>;

inline constexpr auto kPollStep = std::chrono::milliseconds(10);

inline std::uint64_t stall_timeout_secs() { return 60; }

// Holds while paused, until a stop comes.
inline void hold_while_paused(const PauseFlag& flag, const StopFlag& stop) {
  while (is_set(flag) && !is_set(stop)) std::this_thread::sleep_for(kPollStep);
}

// Holds while paused, reporting paused once and the resume phase after, unless a stop came
// first. The caller tests the stop flag itself afterwards.
inline void wait_while_paused(const PauseFlag& flag, const StopFlag& stop,
                              const PhaseCallback& on_phase, Phase resume_phase) {
  if (!is_set(flag)) return;
  if (is_set(stop)) return;
  if (on_phase) on_phase(Phase::kPaused);
  hold_while_paused(flag, stop);
  if (is_set(stop)) return;
  if (on_phase) on_phase(resume_phase);
}

// Tells a count that stopped moving: looked at now and then, it answers true once the count
// has stayed the same for the time-out.
class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;
  explicit StallWatch(std::chrono::nanoseconds timeout = std::chrono::seconds(stall_timeout_secs()))
      : timeout_(timeout) {}
  bool stalled(std::uint64_t count) {
    const auto now = Clock::now();
    if (count != seen_) {
      seen_ = count;
      moved_ = now;
      return false;
    }
    return now - moved_ >= timeout_;
  }
  // The time-out starts afresh (after a pause, or a movement seen elsewhere).
  void restart() { moved_ = Clock::now(); }

 private:
  std::chrono::nanoseconds timeout_;
  std::uint64_t seen_ = 0;
  Clock::time_point moved_ = Clock::now();
};

}  // namespace kivo

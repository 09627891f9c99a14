/*
 * Checks wait_while_paused by the phases it reports, with a second thread changing a flag after 50
 * ms while the test thread is held.
 */
#include "base/run_switches.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kivo {
namespace {

using namespace std::chrono_literals;

TEST(WaitWhilePaused, OffReturnsAtOnceWithoutACallback) {
  std::vector<Phase> calls;
  wait_while_paused(
      new_pause_flag(), new_stop_flag(), [&](Phase p) { calls.push_back(p); }, Phase::kCopying);
  EXPECT_TRUE(calls.empty());
}

TEST(WaitWhilePaused, HoldsUntilResumedThenReportsTheResumePhase) {
  auto flag = new_pause_flag();
  pause(flag);
  pause(flag);  // idempotent
  std::vector<Phase> calls;
  // Joined when the test ends, before the flag it captured by reference is destroyed.
  std::jthread resumer([&] {
    std::this_thread::sleep_for(50ms);
    resume(flag);
  });
  wait_while_paused(
      flag, new_stop_flag(), [&](Phase p) { calls.push_back(p); }, Phase::kCopying);
  // Exactly two entries although the hold polls in steps of 10 ms: paused is reported once, not at
  // each look.
  EXPECT_EQ(calls, (std::vector<Phase>{Phase::kPaused, Phase::kCopying}));
}

// The pause flag stays set throughout, so only the stop can end the hold.
TEST(WaitWhilePaused, StopEndsTheHoldWithNoCallbackAfterPaused) {
  auto flag = new_pause_flag();
  auto stop = new_stop_flag();
  pause(flag);
  std::vector<Phase> calls;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop->store(true);
  });
  wait_while_paused(
      flag, stop, [&](Phase p) { calls.push_back(p); }, Phase::kCopying);
  EXPECT_EQ(calls, std::vector<Phase>{Phase::kPaused});
  // Pins the default stall time-out, which plays no part in the hold.
  EXPECT_EQ(stall_timeout_secs(), 60u);
}

}  // namespace
}  // namespace kivo

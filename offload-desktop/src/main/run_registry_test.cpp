#include "main/run_registry.h"

#include <gtest/gtest.h>

namespace kivo::main {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
  RunRegistry::Clock::time_point t{};
  void advance(std::chrono::milliseconds d) { t += d; }
};

class RunRegistryTest : public ::testing::Test {
 protected:
  FakeClock clock;
  RunRegistry reg{[this] { return clock.t; }};
};

TEST_F(RunRegistryTest, EarlyCancelStopsARunThatRegistersWithinFiveSeconds) {
  reg.cancel_run("card-1");
  clock.advance(2s);
  EXPECT_TRUE(reg.register_stop_flag("card-1")->load());
  // The early cancel is used up by the registration.
  reg.unregister_run("card-1");
  clock.advance(6s);
  EXPECT_FALSE(reg.register_stop_flag("card-1")->load());

  reg.cancel_run("card-2");
  clock.advance(4999ms);  // 4 whole seconds
  EXPECT_TRUE(reg.register_stop_flag("card-2")->load());
  reg.cancel_run("card-3");
  clock.advance(5s);
  EXPECT_FALSE(reg.register_stop_flag("card-3")->load());
}

TEST_F(RunRegistryTest, CancelJustAfterARunEndedIsDropped) {
  reg.register_stop_flag("card-1");
  reg.unregister_run("card-1");
  clock.advance(1s);
  reg.cancel_run("card-1");
  EXPECT_FALSE(reg.register_stop_flag("card-1")->load());
  reg.unregister_run("card-1");

  // Six seconds after the end, the cancel counts as early again.
  clock.advance(6s);
  reg.cancel_run("card-1");
  clock.advance(1s);
  EXPECT_TRUE(reg.register_stop_flag("card-1")->load());
}

TEST_F(RunRegistryTest, StopAllSetsEveryRegisteredSwitchAndRemembersNothing) {
  reg.stop_all_runs();
  auto a = reg.register_stop_flag("a");
  auto b = reg.register_stop_flag("b");
  EXPECT_FALSE(a->load());
  reg.cancel_run("b");
  EXPECT_TRUE(b->load());
  EXPECT_FALSE(a->load());
  reg.stop_all_runs();
  EXPECT_TRUE(a->load());
  // A run registered after the stop starts clear.
  EXPECT_FALSE(reg.register_stop_flag("c")->load());
}

TEST_F(RunRegistryTest, PauseSwitchLivesFromRegistrationToTheEnd) {
  EXPECT_FALSE(reg.pause_flag_of("a"));
  auto p = reg.register_pause_flag("a");
  auto found = reg.pause_flag_of("a");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->get(), p.get());
  reg.unregister_run("a");
  EXPECT_FALSE(reg.pause_flag_of("a"));
  // A replaced registration leaves the earlier holder its own switch.
  auto first = reg.register_stop_flag("x");
  auto second = reg.register_stop_flag("x");
  reg.cancel_run("x");
  EXPECT_FALSE(first->load());
  EXPECT_TRUE(second->load());
}

}  // namespace
}  // namespace kivo::main

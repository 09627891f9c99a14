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
  // The stop switch of a new run under the token.
  kivo::StopFlag start(const std::string& token) {
    auto run = reg.register_run({token, "/card", {"/dest"}});
    EXPECT_TRUE(run) << token;
    return run ? run->stop : kivo::new_stop_flag();
  }
};

TEST_F(RunRegistryTest, EarlyCancelStopsARunThatRegistersWithinFiveSeconds) {
  reg.cancel_run("card-1");
  clock.advance(2s);
  EXPECT_TRUE(start("card-1")->load());
  // The early cancel is used up by the registration.
  reg.unregister_run("card-1");
  clock.advance(6s);
  EXPECT_FALSE(start("card-1")->load());

  reg.cancel_run("card-2");
  clock.advance(4999ms);  // 4 whole seconds
  EXPECT_TRUE(start("card-2")->load());
  reg.cancel_run("card-3");
  clock.advance(5s);
  EXPECT_FALSE(start("card-3")->load());
}

TEST_F(RunRegistryTest, CancelJustAfterARunEndedIsDropped) {
  start("card-1");
  reg.unregister_run("card-1");
  clock.advance(1s);
  reg.cancel_run("card-1");
  EXPECT_FALSE(start("card-1")->load());
  reg.unregister_run("card-1");

  // Six seconds after the end, the cancel counts as early again.
  clock.advance(6s);
  reg.cancel_run("card-1");
  clock.advance(1s);
  EXPECT_TRUE(start("card-1")->load());
}

TEST_F(RunRegistryTest, StopAllSetsEveryRegisteredSwitchAndRemembersNothing) {
  reg.stop_all_runs();
  auto a = start("a");
  auto b = start("b");
  EXPECT_FALSE(a->load());
  reg.cancel_run("b");
  EXPECT_TRUE(b->load());
  EXPECT_FALSE(a->load());
  reg.stop_all_runs();
  EXPECT_TRUE(a->load());
  // A run registered after the stop starts clear.
  EXPECT_FALSE(start("c")->load());
}

TEST_F(RunRegistryTest, PauseSwitchLivesFromRegistrationToTheEnd) {
  EXPECT_FALSE(reg.pause_flag_of("a"));
  auto run = reg.register_run({"a", "/card", {}});
  ASSERT_TRUE(run);
  auto found = reg.pause_flag_of("a");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->get(), run->pause.get());
  reg.unregister_run("a");
  EXPECT_FALSE(reg.pause_flag_of("a"));
}

TEST_F(RunRegistryTest, ALiveTokenIsRefusedAndKeepsItsRun) {
  auto first = reg.register_run({"x", "/media/CARD", {"/mnt/a", "/mnt/b"}});
  ASSERT_TRUE(first);
  // The second registration changes nothing: the first run keeps its switches and paths.
  EXPECT_FALSE(reg.register_run({"x", "/media/OTHER", {"/mnt/c"}}));
  EXPECT_EQ(reg.pause_flag_of("x")->get(), first->pause.get());
  auto paths = reg.live_run_paths();
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].source, "/media/CARD");
  EXPECT_EQ(paths[0].destinations, (std::vector<std::string>{"/mnt/a", "/mnt/b"}));
  reg.cancel_run("x");
  EXPECT_TRUE(first->stop->load());

  // One token for runs one after the other stays allowed.
  reg.unregister_run("x");
  EXPECT_TRUE(reg.live_run_paths().empty());
  auto next = reg.register_run({"x", "/media/CARD", {"/mnt/a"}});
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->stop->load());
  EXPECT_NE(next->stop.get(), first->stop.get());
}

// Without any cancel, each run that ends takes away the remembered tokens that no longer count.
TEST_F(RunRegistryTest, AnEndingRunForgetsTheTokensThatNoLongerCount) {
  reg.cancel_run("early");
  for (int i = 0; i < 100; ++i) {
    start("run-" + std::to_string(i));
    reg.unregister_run("run-" + std::to_string(i));
  }
  EXPECT_EQ(reg.remembered_tokens(), 101u);
  clock.advance(4999ms);
  start("a");
  reg.unregister_run("a");
  EXPECT_EQ(reg.remembered_tokens(), 102u);  // all under 5 whole seconds old
  clock.advance(1ms);
  start("b");
  reg.unregister_run("b");
  EXPECT_EQ(reg.remembered_tokens(), 2u);  // "a" and "b"
  // What is kept still works: a cancel just after "b" ended is dropped.
  reg.cancel_run("b");
  EXPECT_FALSE(start("b")->load());
}

TEST(ArchiveCheckFlag, OneReCheckAtATime) {
  EXPECT_FALSE(archive_check_running());
  EXPECT_TRUE(begin_archive_check());
  EXPECT_TRUE(archive_check_running());
  EXPECT_FALSE(begin_archive_check());
  end_archive_check();
  EXPECT_FALSE(archive_check_running());
  EXPECT_TRUE(begin_archive_check());
  end_archive_check();
}

}  // namespace
}  // namespace kivo::main

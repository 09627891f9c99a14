#include "base/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace kivo {
namespace {

using namespace std::chrono_literals;

// Jobs run one after another on one thread; a job that hangs is let go, the next gets a fresh
// thread, and the jobs queued behind the hung one are dropped, never run.
TEST(Worker, KeepsOneThreadAndLetsAHungOneGo) {
  Worker w;
  std::promise<std::thread::id> a, b;
  ASSERT_TRUE(w.post([&] { a.set_value(std::this_thread::get_id()); }));
  ASSERT_TRUE(w.post([&] { b.set_value(std::this_thread::get_id()); }));
  const auto first = a.get_future().get();
  EXPECT_EQ(b.get_future().get(), first);

  auto hold = std::make_shared<std::atomic<bool>>(true);
  auto queued_ran = std::make_shared<std::atomic<bool>>(false);
  std::promise<void> entered;
  ASSERT_TRUE(w.post([hold, &entered] {
    entered.set_value();
    while (hold->load()) std::this_thread::sleep_for(1ms);
  }));
  ASSERT_TRUE(w.post([queued_ran] { queued_ran->store(true); }));
  entered.get_future().get();
  w.abandon();

  std::promise<std::thread::id> c;
  ASSERT_TRUE(w.post([&] { c.set_value(std::this_thread::get_id()); }));
  auto fresh = c.get_future();
  ASSERT_EQ(fresh.wait_for(5s), std::future_status::ready) << "waited behind the hung job";
  EXPECT_NE(fresh.get(), first);
  hold->store(false);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(queued_ran->load());
}

}  // namespace
}  // namespace kivo

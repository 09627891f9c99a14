#include "main/probe_runner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <latch>
#include <random>
#include <string>

namespace kivo::main {
namespace {

using namespace std::chrono_literals;

// Probes that hang until the test lets them go, as a sleeping drive hangs a look at it.
struct Hold {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lk(mu);
      open = true;
    }
    cv.notify_all();
  }
};

int threads_of_process() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "Threads:") {
      int n = 0;
      status >> n;
      return n;
    }
  }
  return -1;
}

void wait_until_unstuck() {
  for (int i = 0; i < 2000 && stuck_probes().stuck_count() != 0; ++i)
    std::this_thread::sleep_for(1ms);
}

TEST(ProbeRunner, HeldProbeIsUnansweredAndItsLateAnswerReachesNoLaterCall) {
  auto hold = std::make_shared<Hold>();
  auto first = probe_paths<std::string>(
      {"/held", "/quick"}, 50ms,
      thread_per_path<std::string>("runner-a", [hold](const std::string& p) {
        if (p == "/held") hold->wait();
        return "first " + p;
      }));
  ASSERT_TRUE(first);
  EXPECT_FALSE((*first)[0]);
  EXPECT_EQ((*first)[1], "first /quick");

  // While the held probe still runs, the same path gets no second probe: unanswered at once.
  auto again = probe_paths<std::string>(
      {"/held"}, 10s,
      thread_per_path<std::string>("runner-a", [](const std::string&) { return "second"; }));
  ASSERT_TRUE(again);
  EXPECT_FALSE((*again)[0]);

  hold->release();
  wait_until_unstuck();
  auto later = probe_paths<std::string>(
      {"/held"}, 10s,
      thread_per_path<std::string>("runner-a", [](const std::string&) { return "third"; }));
  ASSERT_TRUE(later);
  EXPECT_EQ((*later)[0], "third");  // never the first call's late answer
}

TEST(ProbeRunner, PollingAStuckPathKeepsTheThreadCountBounded) {
  auto hold = std::make_shared<Hold>();
  auto launch = thread_per_path<std::string>("runner-b", [hold](const std::string&) {
    hold->wait();
    return std::string("late");
  });
  ASSERT_TRUE(probe_paths<std::string>({"/stuck"}, 20ms, launch));
  const int before = threads_of_process();
  for (int i = 0; i < 200; ++i) {
    auto r = probe_paths<std::string>({"/stuck"}, 20ms, launch);
    ASSERT_TRUE(r);
    EXPECT_FALSE((*r)[0]);
  }
  EXPECT_LE(threads_of_process(), before + 2);
  hold->release();
  wait_until_unstuck();
}

// A clock of the test's own, moved by the walks.
struct WalkClock {
  std::shared_ptr<std::atomic<ProbeClock::rep>> t =
      std::make_shared<std::atomic<ProbeClock::rep>>(0);
  ProbeTiming timing() const {
    ProbeTiming timing;
    timing.now = [t = t] { return ProbeClock::time_point(ProbeClock::duration(t->load())); };
    timing.slice = 1ms;
    return timing;
  }
  void advance(std::chrono::seconds s) const { t->fetch_add(ProbeClock::duration(s).count()); }
};

TEST(ProbeWalks, OnlyAWalkThatStopsFindingEntriesIsGivenUp) {
  WalkClock clock;
  auto hold = std::make_shared<Hold>();
  auto go = std::make_shared<Hold>();
  // "/slow" takes 32 s and finds an entry every 4 s; "/hung" finds nothing until released.
  auto walk = [clock, hold, go](const std::string& path, const WalkProgress& progress) {
    if (path == "/hung") {
      hold->wait();
      return 0;
    }
    go->wait();
    for (int k = 0; k < 8; ++k) {
      clock.advance(4s);
      progress();
    }
    return 32;
  };
  ProbeTiming timing = clock.timing();
  timing.on_started = [go] { go->release(); };  // the clock moves only once the wait began
  auto r = probe_walks<int>({"/slow", "/hung"}, "walks-a", 10s, walk, timing);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0], 32);
  EXPECT_FALSE((*r)[1]);

  // Alone, a hung walk is given up once 10 s have passed without progress.
  timing = clock.timing();
  timing.on_started = [clock] { clock.advance(10s); };
  auto alone = probe_walks<int>({"/hung"}, "walks-b", 10s, walk, timing);
  ASSERT_TRUE(alone);
  EXPECT_FALSE((*alone)[0]);
  hold->release();
  wait_until_unstuck();
}

TEST(ProbeRunner, EmptyListAndRepeatedPaths) {
  int started = 0;
  ProbeLaunch<int> counting;
  counting.start = [&](ProbeChannel<int>::Sender tx, const std::string&, std::size_t i) {
    ++started;
    tx.send(i, static_cast<int>(i));
  };
  auto none = probe_paths<int>({}, 1s, counting);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(started, 0);

  auto twice = probe_paths<int>({"/a", "/a"}, 10s, counting);
  ASSERT_TRUE(twice);
  EXPECT_EQ((*twice)[0], 0);
  EXPECT_EQ((*twice)[1], 1);  // each probed on its own, answered at its own place
}

TEST(ProbeRunner, ThreadThatCannotStartFailsTheCall) {
  ProbeLaunch<int> refused;
  refused.start = [](ProbeChannel<int>::Sender, const std::string&, std::size_t) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  auto r = probe_paths<int>({"/a"}, 1s, refused);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "failed to spawn thread");
}

// A clock only the probes move: each answers at a time it names, after the runner started.
struct TestClock {
  std::mutex mu;
  ProbeClock::time_point now = ProbeClock::time_point() + 1000s;
  ProbeClock::time_point start;
  std::latch started{1};
  ProbeTiming timing() {
    ProbeTiming t;
    t.now = [this] {
      std::lock_guard lk(mu);
      return now;
    };
    t.slice = 1ms;
    t.on_started = [this] {
      {
        std::lock_guard lk(mu);
        start = now;
      }
      started.count_down();
    };
    return t;
  }
  void at(std::chrono::seconds after_start) {
    started.wait();
    std::lock_guard lk(mu);
    now = std::max(now, start + after_start);
  }
};

TEST(ProbeRunner, CardCopyLimitsFollowTheLocalPaths) {
  struct Case {
    const char* what;
    std::vector<bool> local;
    std::vector<int> answer_at;  // seconds after the start; -1: never
    std::vector<bool> answered;
  };
  const Case cases[] = {
      {"local answers after 5 s: the wait ends at once, the share is left",
       {true, false},
       {5, -1},
       {true, false}},
      {"a share alone that answers after 2 s counts", {false}, {2}, {true}},
      {"a share alone that answers after 4 s is left", {false}, {4}, {false}},
      {"a local path is given up after the long limit", {true}, {11}, {false}},
      {"a path without a local entry counts as local", {}, {9}, {true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestClock clock;
    auto hold = std::make_shared<Hold>();
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < c.answer_at.size(); ++i) paths.push_back("/d" + std::to_string(i));
    ProbeLaunch<int> launch;
    std::vector<std::thread> bodies;
    launch.start = [&](ProbeChannel<int>::Sender tx, const std::string&, std::size_t i) {
      bodies.emplace_back([&, tx = std::move(tx), i]() mutable {
        int at = c.answer_at[i];
        if (at < 0) {
          hold->wait();
          return;
        }
        clock.at(std::chrono::seconds(at));
        // An answer due after a limit is sent only once the runner gave up on it.
        if (at > 3 && !c.local.empty() && !c.local[i]) hold->wait();
        if (at > 10) hold->wait();
        tx.send(i, at);
      });
    };
    auto r = probe_card_copies<int>(paths, c.local, 10s, 3s, launch, clock.timing());
    hold->release();
    for (auto& t : bodies) t.join();
    ASSERT_TRUE(r);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ((*r)[i].has_value(), c.answered[i]) << i;
    }
  }
}

// The deadlines keep what they learnt between the runner's questions; asked along a random
// course of answers and progress, they tell what a look at every path tells.
TEST(ProbeRunner, DeadlinesAgreeWithALookAtEveryPath) {
  const ProbeClock::time_point start{std::chrono::seconds(1000)};
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    const std::size_t n = 1 + random() % 6;
    std::vector<std::optional<int>> slots(n);
    std::vector<bool> local(n - (round % 2 == 1 && n > 1));  // the last path may be unlisted
    for (std::size_t i = 0; i < local.size(); ++i) local[i] = random() % 2;
    auto last = std::make_shared<WalkTimes>(n);
    for (auto& t : *last) t.store(start.time_since_epoch().count());
    ProbeClock::time_point now = start;
    IdleDeadline idle(last, 10s, [&] { return now; });
    CopyDeadline copies(local, 10s, 3s);
    for (int step = 0; step < 40; ++step) {
      switch (random() % 3) {
        case 0:
          slots[random() % n] = step;
          break;
        case 1:
          (*last)[random() % n].store(now.time_since_epoch().count());
          break;
        default:
          now += std::chrono::seconds(random() % 8);
      }
      ProbeClock::time_point latest = start;
      bool local_waiting = false;
      for (std::size_t i = 0; i < n; ++i) {
        if (slots[i]) continue;
        latest = std::max(latest, ProbeClock::time_point{ProbeClock::duration((*last)[i].load())});
        local_waiting = local_waiting || i >= local.size() || local[i];
      }
      const ProbeClock::time_point walks = idle(start, slots);
      EXPECT_EQ(walks <= now, latest + 10s <= now) << "round " << round << " step " << step;
      if (walks <= now) {
        EXPECT_EQ(walks, latest + 10s);
      }
      EXPECT_EQ(copies(start, slots), start + (local_waiting ? 10s : 3s));
    }
  }
}

}  // namespace
}  // namespace kivo::main

// Questions about paths that can hang (a sleeping disk, a share whose server is gone), asked on
// detached threads and answered within a deadline: a probe that has not answered by then is
// reported as unanswered, and its late answer is dropped with the channel of its call.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kivo::main {

using ProbeClock = std::chrono::steady_clock;

// The clock a runner measures its deadlines on. Tests give a clock of their own that their
// probes move; the runner then reads it again at least every `slice`.
struct ProbeTiming {
  std::function<ProbeClock::time_point()> now = ProbeClock::now;
  std::chrono::milliseconds slice{50};
  // Called once the last probe has been started and the start time taken.
  std::function<void()> on_started;
};

// Messages (index, answer) from many probes to one runner. Both ends share the state, so
// either may go first; a send after the runner has gone is dropped.
template <class T>
class ProbeChannel {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::pair<std::size_t, T>> queue;
    int senders = 0;
    bool receiver_gone = false;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {
      std::lock_guard lk(s_->mu);
      ++s_->senders;
    }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender&& o) noexcept {
      if (this != &o) {
        drop();
        s_ = std::move(o.s_);
      }
      return *this;
    }
    ~Sender() { drop(); }
    // Once; false when nobody listens any more.
    bool send(std::size_t index, T answer) {
      if (!s_) return false;
      bool taken = false;
      {
        std::lock_guard lk(s_->mu);
        if (!s_->receiver_gone) {
          s_->queue.emplace_back(index, std::move(answer));
          taken = true;
        }
      }
      drop();
      return taken;
    }
    bool listened_to() const {
      if (!s_) return false;
      std::lock_guard lk(s_->mu);
      return !s_->receiver_gone;
    }

   private:
    void drop() {
      if (!s_) return;
      {
        std::lock_guard lk(s_->mu);
        --s_->senders;
      }
      s_->cv.notify_all();
      s_.reset();
    }
    std::shared_ptr<State> s_;
  };

  enum class Got { kMessage, kTimeout, kClosed };

  ProbeChannel() : s_(std::make_shared<State>()) {}
  ~ProbeChannel() {
    std::lock_guard lk(s_->mu);
    s_->receiver_gone = true;
    s_->queue.clear();
  }
  ProbeChannel(const ProbeChannel&) = delete;
  ProbeChannel& operator=(const ProbeChannel&) = delete;

  Sender sender() { return Sender(s_); }
  // kClosed: nothing queued and every sender is gone.
  Got recv_for(std::chrono::milliseconds wait, std::pair<std::size_t, T>* out) {
    std::unique_lock lk(s_->mu);
    s_->cv.wait_for(lk, wait, [&] { return !s_->queue.empty() || s_->senders == 0; });
    if (!s_->queue.empty()) {
      *out = std::move(s_->queue.front());
      s_->queue.pop_front();
      return Got::kMessage;
    }
    return s_->senders == 0 ? Got::kClosed : Got::kTimeout;
  }

 private:
  std::shared_ptr<State> s_;
};

// How the probes of one call are started.
template <class T>
struct ProbeLaunch {
  // Starts the probe of path i; it answers through the sender, or drops it unanswered. Throws
  // std::system_error when a thread cannot be started.
  std::function<void(typename ProbeChannel<T>::Sender, const std::string& path, std::size_t i)>
      start;
  // Called for every path left without an answer when the runner stops waiting.
  std::function<void(const std::string& path)> given_up;
};

// The probes of each kind whose call stopped waiting for them while they still run. A path with
// such a probe gets no second one until it ends: polling a hung mount must not pile up threads.
class StuckProbes {
 public:
  // False when an earlier probe of the key is stuck.
  bool begin(const std::string& key);
  void end(const std::string& key);
  void given_up(const std::string& key);
  std::size_t stuck_count();

 private:
  std::mutex mu_;
  std::map<std::string, int> running_;
  std::set<std::string> stuck_;
};
StuckProbes& stuck_probes();

// One detached thread per path running `body(path)` (or `body(path, i)` for the path at index
// i), gated by stuck_probes() under `kind`.
template <class T, class Body>
ProbeLaunch<T> thread_per_path(std::string kind, Body body) {
  ProbeLaunch<T> launch;
  launch.start = [kind, body](typename ProbeChannel<T>::Sender tx, const std::string& path,
                              std::size_t i) {
    std::string key = kind + '\n' + path;
    if (!stuck_probes().begin(key)) return;  // answered as unanswered at once
    try {
      std::thread([tx = std::move(tx), path, i, body, key]() mutable {
        struct End {
          std::string key;
          ~End() { stuck_probes().end(key); }
        } end{key};
        try {
          if constexpr (std::is_invocable_v<Body&, const std::string&, std::size_t>) {
            tx.send(i, body(path, i));
          } else {
            tx.send(i, body(path));
          }
        } catch (...) {
          // Unanswered: the caller reports the path as not known.
        }
      }).detach();
    } catch (...) {
      stuck_probes().end(key);
      throw;
    }
  };
  launch.given_up = [kind](const std::string& path) {
    stuck_probes().given_up(kind + '\n' + path);
  };
  return launch;
}

inline constexpr char kSpawnFailed[] = "failed to spawn thread";

// A failed runner ends the command's job as a failure, which answers the command's empty value.
template <class T>
T value_or_throw(Result<T> r) {
  if (!r) throw std::runtime_error(r.error().text);
  return std::move(*r);
}

// The runner: starts every probe, then collects answers until each path has one, every sender
// is gone, or `deadline(start, answers)` has passed (asked again before every wait, so it must
// not look at every answer each time: a call of many paths would cost their square).
template <class T, class Deadline>
Result<std::vector<std::optional<T>>> run_probes(const std::vector<std::string>& paths,
                                                 const ProbeLaunch<T>& launch, Deadline deadline,
                                                 const ProbeTiming& timing) {
  std::vector<std::optional<T>> slots(paths.size());
  if (paths.empty()) return slots;
  {
    ProbeChannel<T> channel;
    try {
      for (std::size_t i = 0; i < paths.size(); ++i) launch.start(channel.sender(), paths[i], i);
    } catch (const std::system_error&) {
      return fail(Error::other(kSpawnFailed));
    }
    const ProbeClock::time_point start = timing.now();
    if (timing.on_started) timing.on_started();
    std::size_t received = 0;
    while (received < paths.size()) {
      ProbeClock::time_point now = timing.now();
      ProbeClock::time_point until = deadline(start, slots);
      if (now >= until) break;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
      std::pair<std::size_t, T> msg;
      auto got = channel.recv_for(std::min(left, timing.slice), &msg);
      if (got == ProbeChannel<T>::Got::kClosed) break;
      if (got == ProbeChannel<T>::Got::kTimeout) continue;
      if (msg.first < slots.size() && !slots[msg.first]) slots[msg.first] = std::move(msg.second);
      ++received;
    }
  }
  if (launch.given_up) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (!slots[i]) launch.given_up(paths[i]);
    }
  }
  return slots;
}

// One limit for every path.
template <class T>
Result<std::vector<std::optional<T>>> probe_paths(const std::vector<std::string>& paths,
                                                  std::chrono::milliseconds limit,
                                                  const ProbeLaunch<T>& launch,
                                                  const ProbeTiming& timing = {}) {
  return run_probes<T>(
      paths, launch,
      [limit](ProbeClock::time_point start, const std::vector<std::optional<T>>&) {
        return start + limit;
      },
      timing);
}

// The deadline of the card copies: the long limit while a local path (or one without an entry
// in `local`, which outlives the deadline) has not answered; then the earlier of the short and
// the long one.
class CopyDeadline {
 public:
  CopyDeadline(const std::vector<bool>& local, std::chrono::milliseconds long_limit,
               std::chrono::milliseconds short_limit)
      : local_(local), long_(long_limit), short_(std::min(short_limit, long_limit)) {}

  template <class T>
  ProbeClock::time_point operator()(ProbeClock::time_point start,
                                    const std::vector<std::optional<T>>& slots) {
    // Answers only ever arrive, so the first local path still waiting only moves forward.
    while (waiting_ < slots.size() &&
           (slots[waiting_] || (waiting_ < local_.size() && !local_[waiting_]))) {
      ++waiting_;
    }
    return start + (waiting_ < slots.size() ? long_ : short_);
  }

 private:
  const std::vector<bool>& local_;
  std::chrono::milliseconds long_, short_;
  std::size_t waiting_ = 0;
};

template <class T>
Result<std::vector<std::optional<T>>> probe_card_copies(const std::vector<std::string>& paths,
                                                        const std::vector<bool>& local,
                                                        std::chrono::milliseconds long_limit,
                                                        std::chrono::milliseconds short_limit,
                                                        const ProbeLaunch<T>& launch,
                                                        const ProbeTiming& timing = {}) {
  return run_probes<T>(paths, launch, CopyDeadline(local, long_limit, short_limit), timing);
}

// A walk's sign of life: it calls this whenever it finds an entry.
using WalkProgress = std::function<void()>;

// The times of each walk's last progress, as counts of ProbeClock.
using WalkTimes = std::vector<std::atomic<ProbeClock::rep>>;

// The deadline of the walks: `idle_limit` after the latest progress of the walks still waiting.
// It keeps one waiting walk that had shown progress within the limit at the last look: while
// that one waits and stays so, the deadline is not reached and nothing else needs a look.
// Otherwise the look goes on from it, around the walks, to the next such one; with none, the
// deadline has passed.
class IdleDeadline {
 public:
  IdleDeadline(std::shared_ptr<const WalkTimes> last, std::chrono::milliseconds idle_limit,
               std::function<ProbeClock::time_point()> now)
      : last_(std::move(last)), idle_(idle_limit), now_(std::move(now)) {}

  template <class T>
  ProbeClock::time_point operator()(ProbeClock::time_point start,
                                    const std::vector<std::optional<T>>& slots) {
    auto seen_at = [&](std::size_t i) {
      return std::max(start, ProbeClock::time_point{ProbeClock::duration(
                                 (*last_)[i].load(std::memory_order_relaxed))});
    };
    const ProbeClock::time_point now = now_();
    if (fresh_ < slots.size() && !slots[fresh_] && now < seen_at(fresh_) + idle_) {
      return seen_at(fresh_) + idle_;
    }
    const std::size_t from = fresh_ < slots.size() ? fresh_ + 1 : 0;
    ProbeClock::time_point latest = start;
    for (std::size_t k = 0; k < slots.size(); ++k) {
      const std::size_t i = (from + k) % slots.size();
      if (slots[i]) continue;
      const ProbeClock::time_point at = seen_at(i);
      if (now < at + idle_) {
        fresh_ = i;
        return at + idle_;
      }
      latest = std::max(latest, at);
    }
    fresh_ = kNone;
    return latest + idle_;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::shared_ptr<const WalkTimes> last_;
  std::chrono::milliseconds idle_;
  std::function<ProbeClock::time_point()> now_;
  std::size_t fresh_ = kNone;
};

// One walk per path on a detached thread, `body(path, progress)`, with no limit on how long a
// walk may take: the runner stops waiting only once every walk still running has shown no
// progress for `idle_limit`. A hung drive is given up; a slow or very large one that keeps
// finding entries is walked to its end.
template <class T, class Body>
Result<std::vector<std::optional<T>>> probe_walks(const std::vector<std::string>& paths,
                                                  std::string kind,
                                                  std::chrono::milliseconds idle_limit, Body body,
                                                  const ProbeTiming& timing = {}) {
  // Shared with walks that outlive the call.
  auto last = std::make_shared<WalkTimes>(paths.size());
  const auto now = timing.now;
  for (auto& t : *last) t.store(now().time_since_epoch().count());
  auto launch = thread_per_path<T>(
      std::move(kind), [last, now, body](const std::string& path, std::size_t i) {
        WalkProgress progress = [last, now, i] {
          (*last)[i].store(now().time_since_epoch().count(), std::memory_order_relaxed);
        };
        return body(path, progress);
      });
  return run_probes<T>(paths, launch, IdleDeadline(last, idle_limit, now), timing);
}

}  // namespace kivo::main

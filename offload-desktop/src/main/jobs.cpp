/*
 * Runs slow commands on detached threads that are started only when the waiting ones can't cover
 * the queue. run_long_command wraps the work and its reply in one closure, spawn queues it, and a
 * worker in work_loop takes it, runs it and thereby sends the answer. The queue and both counters
 * are guarded by one mutex, which is never held while a job runs.
 */
#include "main/jobs.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace kivo::main {

namespace {

// Enough for every probe of a sleeping network drive at once; past it, jobs queue.
constexpr int kMaxWorkers = 512;

// Shared by all pools, so a task number is unique in the process whichever pool ran it.
std::atomic<std::uint64_t> next_task{1};

}  // namespace

struct JobPool::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  // Counted by spawn before the thread exists, so calls close together can't overshoot the bound.
  int workers = 0;
  int idle = 0;
  std::chrono::milliseconds idle_timeout;
};

namespace {

void work_loop(std::shared_ptr<JobPool::State> s) {
  std::unique_lock lk(s->mu);
  for (;;) {
    if (s->jobs.empty()) {
      ++s->idle;
      // The predicate is tested once more at the timeout, so a job that arrives at the last moment
      // is still taken.
      bool got = s->cv.wait_for(lk, s->idle_timeout, [&] { return !s->jobs.empty(); });
      --s->idle;
      if (!got) {
        --s->workers;
        return;
      }
    }
    std::function<void()> job = std::move(s->jobs.front());
    s->jobs.pop_front();
    lk.unlock();
    try {
      job();
    } catch (...) {
      // A job answers its own failures; nothing may end the worker.
    }
    // Destroys what the job captured while the lock is free; those destructors may be slow or
    // spawn again.
    job = nullptr;
    lk.lock();
  }
}

}  // namespace

JobPool::JobPool(std::chrono::milliseconds idle_timeout) : state_(std::make_shared<State>()) {
  state_->idle_timeout = idle_timeout;
}

void JobPool::spawn(std::function<void()> job) {
  bool start = false;
  {
    std::lock_guard lk(state_->mu);
    state_->jobs.push_back(std::move(job));
    // Compared with the queue's length, not with zero, because a notified worker still counts as
    // idle until it wakes. With one idle and two jobs queued, 1 < 2 starts another.
    if (static_cast<std::size_t>(state_->idle) < state_->jobs.size() &&
        state_->workers < kMaxWorkers) {
      ++state_->workers;
      start = true;
    }
  }
  if (start) {
    std::thread(work_loop, state_).detach();
  } else {
    state_->cv.notify_one();
  }
}

JobPool& JobPool::shared() {
  static JobPool* pool = new JobPool();
  return *pool;
}

std::string job_failure_text(std::uint64_t task, const std::optional<std::string>& message) {
  std::string s = "task " + std::to_string(task) + " panicked";
  if (message) s += " with message \"" + *message + "\"";
  return s;
}

void run_long_command(std::shared_ptr<Reply> reply, AnswerKind kind, OrderedJson empty,
                      std::function<Result<OrderedJson>()> work, JobPool& pool) {
  std::uint64_t task = next_task.fetch_add(1);
  pool.spawn([reply = std::move(reply), kind, empty = std::move(empty), work = std::move(work),
              task]() mutable {
    std::optional<Result<OrderedJson>> outcome;
    std::optional<std::string> failure;
    try {
      outcome = work();
    } catch (const std::exception& e) {
      failure = job_failure_text(task, std::string(e.what()));
    } catch (...) {
      failure = job_failure_text(task, std::nullopt);
    }
    work = nullptr;  // the job's arguments go before the answer does
    // Comes before the failure check, so errors and exceptions alike are dropped here.
    if (kind == AnswerKind::kNothing) {
      reply->resolve("null");
      return;
    }
    if (failure) {
      switch (kind) {
        case AnswerKind::kValue:
          reply->resolve(dump(empty));
          break;
        case AnswerKind::kResult:
          reply->reject(*failure);
          break;
        default:
          reply->resolve("null");
          break;
      }
      return;
    }
    // Set for certain by now: without a failure, work() returned. The first * opens the optional,
    // the second the Result.
    if (*outcome) {
      reply->resolve(dump(**outcome));
    } else {
      reply->reject(outcome->error().text);
    }
  });
}

}  // namespace kivo::main

// A thread that lives as long as its owner and runs the jobs it is given one after another, so
// a run starts its threads once and not once per file. A job that may hang (a system call on a
// drive that stopped answering) is never waited for: its owner abandons the thread, which ends
// by itself if the call ever returns, and the next job gets a fresh thread. Threads are never
// joined; all they touch is shared-owned.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kivo {

class Worker {
 public:
  Worker() = default;
  Worker(Worker&&) noexcept = default;
  Worker& operator=(Worker&& other) noexcept;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  // The thread ends after the job it is in; none is waited for.
  ~Worker() { abandon(); }

  // Queues the job, starting the thread first when there is none. False (the job dropped) when
  // a thread cannot be started.
  bool post(std::function<void()> job);
  // Lets the present thread go with the job it is in; jobs queued behind it are dropped.
  void abandon();

 private:
  struct Mailbox {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    bool closed = false;
  };
  std::shared_ptr<Mailbox> box_;
};

}  // namespace kivo

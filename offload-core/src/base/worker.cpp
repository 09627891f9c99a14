#include "base/worker.h"

#include <exception>
#include <thread>
#include <utility>

namespace kivo {

Worker& Worker::operator=(Worker&& other) noexcept {
  if (this != &other) {
    abandon();
    box_ = std::move(other.box_);
  }
  return *this;
}

bool Worker::post(std::function<void()> job) {
  if (!box_) {
    auto box = std::make_shared<Mailbox>();
    try {
      std::thread([box] {
        for (;;) {
          std::function<void()> next;
          {
            std::unique_lock lk(box->mu);
            box->cv.wait(lk, [&] { return box->closed || !box->jobs.empty(); });
            if (box->jobs.empty()) return;  // closed, and nothing left
            next = std::move(box->jobs.front());
            box->jobs.pop_front();
          }
          try {
            next();
          } catch (...) {
            // A job reports its own end; one that throws has nothing more to say.
          }
        }
      }).detach();
    } catch (const std::exception&) {
      return false;
    }
    box_ = std::move(box);
  }
  {
    std::lock_guard lk(box_->mu);
    box_->jobs.push_back(std::move(job));
  }
  box_->cv.notify_one();
  return true;
}

void Worker::abandon() {
  if (!box_) return;
  std::deque<std::function<void()>> dropped;  // their channels close as they go
  {
    std::lock_guard lk(box_->mu);
    box_->closed = true;
    dropped.swap(box_->jobs);
  }
  box_->cv.notify_one();
  box_.reset();
}

}  // namespace kivo

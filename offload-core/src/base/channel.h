// Two small channels for threads that may be abandoned: all state is shared-owned, so either
// end may go away first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kivo {

// One message from a worker thread. Sender and Receiver share the state; a Sender destroyed
// without sending closes the channel.
template <class T>
class OneShot {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> value;
    bool closed = false;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    ~Sender() {
      if (s_) close();
    }
    void send(T v) {
      if (!s_) return;
      {
        std::lock_guard lk(s_->mu);
        if (!s_->closed) s_->value = std::move(v);
        s_->closed = true;
      }
      s_->cv.notify_all();
      s_.reset();
    }

   private:
    void close() {
      {
        std::lock_guard lk(s_->mu);
        s_->closed = true;
      }
      s_->cv.notify_all();
    }
    std::shared_ptr<State> s_;
  };

  enum class Got { kValue, kTimeout, kClosed };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    // Waits up to `wait` (zero: just looks). kValue moves the message into *out.
    template <class Rep, class Period>
    Got recv_for(std::chrono::duration<Rep, Period> wait, T* out) {
      std::unique_lock lk(s_->mu);
      s_->cv.wait_for(lk, wait, [&] { return s_->closed; });
      if (s_->value) {
        *out = std::move(*s_->value);
        s_->value.reset();
        return Got::kValue;
      }
      return s_->closed ? Got::kClosed : Got::kTimeout;
    }
    Got try_recv(T* out) { return recv_for(std::chrono::milliseconds(0), out); }

   private:
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

// A bounded queue from one producer to one consumer thread. The producer never blocks
// (try_send); the consumer blocks in recv() until an item arrives or the queue is closed.
template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

  enum class Sent { kAccepted, kFull, kDisconnected };

  Sent try_send(const T& v) {
    {
      std::lock_guard lk(mu_);
      if (receiver_gone_) return Sent::kDisconnected;
      if (items_.size() >= capacity_) return Sent::kFull;
      items_.push_back(v);
    }
    cv_.notify_one();
    return Sent::kAccepted;
  }
  // No more items will be sent; recv() returns what is left, then nothing.
  void close() {
    {
      std::lock_guard lk(mu_);
      closed_ = true;
    }
    cv_.notify_one();
  }
  std::optional<T> recv() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }
  // The consumer has ended: later sends fail and what is queued is freed.
  void drop_receiver() {
    std::lock_guard lk(mu_);
    receiver_gone_ = true;
    items_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  std::size_t capacity_;
  bool closed_ = false;
  bool receiver_gone_ = false;
};

}  // namespace kivo

// A reply that tests can wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "main/call.h"

namespace kivo::main {

class TestReply : public Reply {
 public:
  struct Answer {
    bool ok;
    std::string payload;  // JSON text, or the error text
  };
  // Waits up to `wait` for the answer.
  std::optional<Answer> wait(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, wait, [&] { return answer_.has_value(); });
    return answer_;
  }

 protected:
  void send(bool ok, std::string payload) override {
    {
      std::lock_guard lk(mu_);
      answer_ = Answer{ok, std::move(payload)};
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Answer> answer_;
};

}  // namespace kivo::main

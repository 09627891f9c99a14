// For tests of the long commands: an application handle that records its events, and a reply
// that records the answer in the same log, so a test sees what came in which order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/call.h"

namespace kivo::main::testing {

class RecordingApp : public App {
 public:
  struct Entry {
    std::string name;  // the event's name, or "answer"
    std::string payload;
    bool ok = true;  // of an answer
  };
  // Runs on the emitting thread before the event is recorded.
  std::function<void(std::string_view event, const std::string& payload)> on_event;

  void emit(std::string_view event, std::string payload_json) override {
    if (on_event) on_event(event, payload_json);
    add({std::string(event), std::move(payload_json)});
  }
  void pick_folder(std::optional<std::string>,
                   std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  Status notify(const std::string&, const std::string&) override { return {}; }

  void add(Entry e) {
    {
      std::lock_guard lk(mu_);
      log_.push_back(std::move(e));
    }
    cv_.notify_all();
  }
  std::vector<Entry> log() {
    std::lock_guard lk(mu_);
    return log_;
  }
  // Waits until an entry satisfies `pred`; false after `wait`.
  bool wait_for(const std::function<bool(const Entry&)>& pred,
                std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, wait, [&] {
      for (const auto& e : log_) {
        if (pred(e)) return true;
      }
      return false;
    });
  }
  std::optional<Entry> answer(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    if (!wait_for([](const Entry& e) { return e.name == "answer"; }, wait)) return std::nullopt;
    for (const auto& e : log()) {
      if (e.name == "answer") return e;
    }
    return std::nullopt;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Entry> log_;
};

class RecordingReply : public Reply {
 public:
  explicit RecordingReply(std::shared_ptr<RecordingApp> app) : app_(std::move(app)) {}

 protected:
  void send(bool ok, std::string payload) override {
    app_->add({"answer", std::move(payload), ok});
  }

 private:
  std::shared_ptr<RecordingApp> app_;
};

}  // namespace kivo::main::testing

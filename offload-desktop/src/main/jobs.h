// The long commands' execution: a pool of worker threads that grows with demand, so a job that
// hangs never holds up another, and the wrapper that answers a call when its job ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "main/call.h"
#include "main/json.h"

namespace kivo::main {

// Workers are detached and share-own the pool's state: nothing ever waits for one, and a job
// still running when the process ends simply ends with it. An idle worker leaves after
// `idle_timeout`.
class JobPool {
 public:
  explicit JobPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
  void spawn(std::function<void()> job);
  // The pool of the process (never destroyed).
  static JobPool& shared();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// What a long command answers, and so what a failed job answers: the empty value, null, or the
// failure text.
enum class AnswerKind { kValue, kOptional, kResult, kNothing };

// "task N panicked with message \"...\"", or " panicked" without a message.
std::string job_failure_text(std::uint64_t task, const std::optional<std::string>& message);

// Runs `work` as one job and replies: its value or error text; when the job ends abnormally (it
// throws), the answer its kind prescribes. `empty` is the empty value of a kValue command.
void run_long_command(std::shared_ptr<Reply> reply, AnswerKind kind, OrderedJson empty,
                      std::function<Result<OrderedJson>()> work, JobPool& pool = JobPool::shared());

}  // namespace kivo::main

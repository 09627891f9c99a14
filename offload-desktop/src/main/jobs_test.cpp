/*
 * Checks the pool and the reply wrapper together, by starting commands on a pool of the test's own
 * and waiting on a reply object that records the answer. The cases cover a job that blocks, jobs
 * that throw, and work that returns an error, since each takes a different way to the reply.
 */
#include "main/jobs.h"

#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>

#include "main/test_reply.h"

namespace kivo::main {
namespace {

TEST(Jobs, AHangingJobDoesNotHoldUpOthers) {
  // The short timeout lets the workers leave soon after the test, not after the default ten
  // seconds.
  JobPool pool(std::chrono::milliseconds(200));
  // Shared with the job, so the latch outlives this function if a failed assertion returns while
  // the worker is still waiting on it.
  auto release = std::make_shared<std::latch>(1);
  auto hanging = std::make_shared<TestReply>();
  run_long_command(
      hanging, AnswerKind::kResult, nullptr,
      [release]() -> Result<OrderedJson> {
        release->wait();
        return "late";
      },
      pool);
  // Many quick jobs behind it, all answered while the first still hangs.
  std::vector<std::shared_ptr<TestReply>> quick;
  for (int i = 0; i < 20; ++i) {
    quick.push_back(std::make_shared<TestReply>());
    run_long_command(
        quick.back(), AnswerKind::kValue, OrderedJson::array(),
        [i]() -> Result<OrderedJson> { return i; }, pool);
  }
  for (int i = 0; i < 20; ++i) {
    auto a = quick[i]->wait();
    // An empty result means the wait ran out, here because a quick job was stuck behind the
    // hanging one.
    ASSERT_TRUE(a) << i;
    EXPECT_EQ(a->payload, std::to_string(i));
  }
  // A wait of zero only looks: the first job must still be unanswered after the twenty others.
  EXPECT_FALSE(hanging->wait(std::chrono::milliseconds(0)));
  release->count_down();
  auto late = hanging->wait();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->payload, "\"late\"");
}

TEST(Jobs, AFailedJobAnswersByItsKind) {
  JobPool pool(std::chrono::milliseconds(200));
  auto boom = []() -> Result<OrderedJson> { throw std::runtime_error("card vanished"); };
  // An int is not a std::exception, so it reaches the catch-all and the failure text has no
  // message part.
  auto silent = []() -> Result<OrderedJson> { throw 42; };
  struct Case {
    AnswerKind kind;
    OrderedJson empty;
    std::function<Result<OrderedJson>()> work;
    bool ok;
    std::string payload;  // for kResult: the text without the task number
  };
  const OrderedJson empty_status = {{"state", ""}, {"copies", 0}};
  const Case cases[] = {
      {AnswerKind::kValue, OrderedJson::array(), boom, true, "[]"},
      {AnswerKind::kValue, empty_status, boom, true, R"({"state":"","copies":0})"},
      {AnswerKind::kOptional, nullptr, boom, true, "null"},
      {AnswerKind::kNothing, nullptr, boom, true, "null"},
      {AnswerKind::kResult, nullptr, boom, false, " panicked with message \"card vanished\""},
      {AnswerKind::kResult, nullptr, silent, false, " panicked"},
  };
  for (const Case& c : cases) {
    auto reply = std::make_shared<TestReply>();
    run_long_command(reply, c.kind, c.empty, c.work, pool);
    auto a = reply->wait();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(a->payload, c.payload);
    } else {
      // Only the start and end are compared, because the number depends on how many tasks the
      // process ran before.
      EXPECT_TRUE(a->payload.starts_with("task ")) << a->payload;
      EXPECT_TRUE(a->payload.ends_with(c.payload)) << a->payload;
    }
  }
}

TEST(Jobs, WorkErrorsPassUnchangedAndNothingAnswersNull) {
  JobPool pool(std::chrono::milliseconds(200));
  auto reply = std::make_shared<TestReply>();
  // Returned, not thrown, so the text arrives without the "task N panicked" wrapping.
  run_long_command(
      reply, AnswerKind::kResult, nullptr,
      []() -> Result<OrderedJson> { return fail(Error::other("folder not found")); }, pool);
  auto a = reply->wait();
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->payload, "folder not found");

  auto push = std::make_shared<TestReply>();
  // The same kind of error is lost here: a command that answers nothing resolves with null
  // whatever its work returned.
  run_long_command(
      push, AnswerKind::kNothing, nullptr,
      []() -> Result<OrderedJson> { return fail(Error::other("offline")); }, pool);
  EXPECT_EQ(push->wait()->payload, "null");

  EXPECT_EQ(job_failure_text(7, std::string("x")), "task 7 panicked with message \"x\"");
  EXPECT_EQ(job_failure_text(7, std::nullopt), "task 7 panicked");
}

}  // namespace
}  // namespace kivo::main

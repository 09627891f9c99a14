#include "card/progress.h"

#include <gtest/gtest.h>

#include <vector>

namespace kivo::card {
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

struct Recorder {
  std::vector<OffloadProgress> sent;
  RunProgress run;
  Recorder() {
    run.sink = {"tok-1", [this](const OffloadProgress& p) { sent.push_back(p); }};
    run.total_files = 3;
    run.total_bytes = 100 * MiB;
    run.done_bytes = 10 * MiB;
    run.done_files = 1;
    run.current_file = "DCIM/100/A.MOV";
  }
};

TEST(RunProgress, JsonHasTheNineKeysInOrder) {
  OffloadProgress p{"t\"1", 1, 2, 3, 4, false, "a/b.MOV", "checking", 1};
  EXPECT_EQ(to_json(p),
            "{\"token\":\"t\\\"1\",\"done_files\":1,\"total_files\":2,\"done_bytes\":3,"
            "\"total_bytes\":4,\"sizes_known\":false,\"current_file\":\"a/b.MOV\","
            "\"phase\":\"checking\",\"verified_files\":1}");
}

TEST(RunProgress, TwentyMiBToTwoDestinationsFillsTheFileInThirds) {
  Recorder r;
  EngineProgressSink sink(r.run, 20 * MiB, 2);
  for (int i = 0; i < 3; ++i) sink(Phase::kCopying, i < 2 ? 8 * MiB : 4 * MiB);
  EXPECT_TRUE(r.sent.empty());  // the card read is a third of the file: under 8 MiB
  sink(Phase::kVerifying, 0);   // a change of phase sends however little moved
  ASSERT_EQ(r.sent.size(), 1u);
  EXPECT_EQ(r.sent[0].phase, "verifying");
  EXPECT_EQ(r.sent[0].done_bytes, 10 * MiB + 20 * MiB / 3);
  sink(Phase::kVerifying, 20 * MiB);  // first read-back: two thirds, within 8 MiB of the last
  EXPECT_EQ(r.sent.size(), 1u);
  sink(Phase::kVerifying, 20 * MiB);
  ASSERT_EQ(r.sent.size(), 2u);
  EXPECT_EQ(r.sent[1].done_bytes, 30 * MiB);
  sink(Phase::kVerifying, 20 * MiB);  // more than planned still counts the file once
  EXPECT_EQ(r.sent.size(), 2u);
  for (const auto& p : r.sent) {
    EXPECT_EQ(p.token, "tok-1");
    EXPECT_EQ(p.done_files, 1u);
    EXPECT_EQ(p.current_file, "DCIM/100/A.MOV");
  }
}

TEST(RunProgress, ThrottlesToEightMiBWithinAPhase) {
  Recorder r;
  r.run.verified_files = 7;
  EngineProgressSink sink(r.run, 64 * MiB, 0);  // scale = planned: bytes count one for one
  for (int i = 0; i < 64; ++i) sink(Phase::kCopying, MiB);
  EXPECT_EQ(r.sent.size(), 8u);
  sink(Phase::kPaused, 0);
  sink(Phase::kCopying, 0);
  EXPECT_EQ(r.sent.size(), 10u);
  EXPECT_EQ(r.sent[8].phase, "paused");
  EXPECT_EQ(r.sent[9].phase, "copying");
  for (const auto& p : r.sent) EXPECT_EQ(p.verified_files, 7u);
}

TEST(RunProgress, EmptyFileCountsOnlyCopyingBytes) {
  Recorder r;
  EngineProgressSink sink(r.run, 0, 2);
  sink(Phase::kCopying, 9 * MiB);  // a file that grew after it was listed
  sink(Phase::kVerifying, 50 * MiB);
  ASSERT_EQ(r.sent.size(), 2u);
  EXPECT_EQ(r.sent[0].done_bytes, 19 * MiB);
  EXPECT_EQ(r.sent[1].done_bytes, 19 * MiB);
}

TEST(RunProgress, PhaseAndCheckSinks) {
  Recorder r;
  r.run.sizes_known = false;
  phase_sink(r.run, Phase::kPaused);
  check_pause_sink(r.run, Phase::kChecking, 5 * MiB);  // byte counts send nothing
  check_pause_sink(r.run, Phase::kPaused, 0);
  ASSERT_EQ(r.sent.size(), 2u);
  for (const auto& p : r.sent) {
    EXPECT_EQ(p.phase, "paused");
    EXPECT_EQ(p.done_bytes, 10 * MiB);
    EXPECT_FALSE(p.sizes_known);
  }
}

}  // namespace
}  // namespace kivo::card

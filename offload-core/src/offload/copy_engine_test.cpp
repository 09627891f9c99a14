/*
 * Runs copy_file_to_all on real files in a temporary folder and checks its result, the outcome for
 * each destination and the progress events. The fixture's copy() passes in the stop flag, the
 * pause flag and an environment whose file system is a FaultFs, so a test arms its faults and
 * hooks first, then copies, then reads the outcomes, which keep the order of the destinations. A
 * destination that fails shows only in its own outcome, while a stop, an unreadable source or an
 * empty destination list fails the whole call. Blocked calls last until TearDown releases them.
 */
#include "offload/copy_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/beneath.h"
#include "testing/command.h"
#include "testing/fault_fs.h"
#include "testing/temp_dir.h"

namespace kivo::offload {
namespace {

namespace fs = std::filesystem;
using testing::FaultFs;
using testing::random_bytes;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using namespace std::chrono_literals;

constexpr std::size_t MiB = 1024 * 1024;

// One call of the progress callback. The bytes are an increment, not a running total, and the
// pause test reads an event with zero bytes as a mark that the phase changed.
struct Event {
  Phase phase;
  std::uint64_t bytes;
};

class CopyEngineTest : public ::testing::Test {
 protected:
  // The name depends on the size alone, so two calls with the same size give the same path even
  // when their seeds differ.
  fs::path make_source(std::size_t size, std::uint64_t seed = 1) {
    fs::path p = tmp / "card" / ("src-" + std::to_string(size));
    write_file(p, random_bytes(size, seed));
    return p;
  }
  // Creates the folders but not the files: a destination must not exist when the copy starts. The
  // names are the same on every call, so a test that copies in a loop has to remove them after
  // each round.
  std::vector<fs::path> dests(int n) {
    std::vector<fs::path> out;
    for (int i = 0; i < n; ++i) {
      fs::path d = tmp / ("dest" + std::to_string(i));
      fs::create_directories(d);
      out.push_back(d / "clip.MOV.kivo-partial");
    }
    return out;
  }
  Result<CopyResult> copy(const fs::path& src, const std::vector<fs::path>& d) {
    return copy_file_to_all(
        src, d,
        [&](Phase ph, std::uint64_t n) {
          // Recorded before the test's own hook runs, so the event is in the list even while the
          // hook pauses the copy or looks at the files.
          events.push_back({ph, n});
          if (on_progress) on_progress(ph, n);
        },
        stop, pause_flag, env);
  }
  // Read-back counts once for each destination: a 3 MiB source verified on two destinations adds
  // up to 6 MiB.
  std::uint64_t bytes_in(Phase phase) const {
    std::uint64_t sum = 0;
    for (const auto& e : events) sum += e.phase == phase ? e.bytes : 0;
    return sum;
  }

  TempDir tmp;
  // Declared before env, which is initialised from it. Both hold the same object, so a fault armed
  // here acts on the calls the engine makes.
  std::shared_ptr<FaultFs> faults = std::make_shared<FaultFs>();
  // The real stall time-out: a healthy destination on a busy machine must never look stalled.
  // Tests about stalls and pauses longer than the time-out shorten it.
  EngineEnv env{faults, 60s};
  // The stall messages checked below say "2 seconds" because of this value, and the pauses of 3
  // seconds are chosen to be longer than it.
  static constexpr auto kShortStall = 2s;
  StopFlag stop = new_stop_flag();
  PauseFlag pause_flag = new_pause_flag();
  std::vector<Event> events;
  std::function<void(Phase, std::uint64_t)> on_progress;

  // Blocked calls of abandoned threads finish and let go of their files.
  void TearDown() override { faults->release(); }
};

TEST_F(CopyEngineTest, HashMatchesXxhsumAtChunkBoundaries) {
  // The sizes lie on and beside the 8 MiB chunk boundary. The last one makes two full chunks and a
  // third of 4 MiB + 17 bytes.
  const std::size_t sizes[] = {0, 1, 4095, 4096, 8 * MiB - 1, 8 * MiB, 8 * MiB + 1, 20 * MiB + 17};
  for (std::size_t size : sizes) {
    fs::path src = make_source(size, size);
    auto d = dests(2);
    auto r = copy(src, d);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(to_hex(r->hash), testing::xxhsum_h2(src)) << size;
    EXPECT_EQ(r->bytes, size);
    // Wherever these tests check it, this equals the number of destinations that were verified.
    EXPECT_EQ(r->verified_class, 2);
    for (std::size_t i = 0; i < d.size(); ++i) {
      EXPECT_TRUE(r->outcomes[i].verified) << size << " " << r->outcomes[i].error.value_or("");
      EXPECT_FALSE(r->outcomes[i].error);
      EXPECT_EQ(r->outcomes[i].path, d[i]);
      // Hashes the finished file apart from the engine, so the check does not lean on the engine's
      // own read-back.
      EXPECT_EQ(testing::xxhsum_h2(d[i]), to_hex(r->hash));
      fs::remove(d[i]);
    }
    EXPECT_EQ(bytes_in(Phase::kCopying), size);
    EXPECT_EQ(bytes_in(Phase::kVerifying), 2 * size);
    // Otherwise the sums of the next size would include the bytes of this one.
    events.clear();
  }
}

TEST_F(CopyEngineTest, ReadBackBypassesTheCacheOnTheBuildFilesystem) {
  fs::path src = make_source(3 * MiB);
  auto d = dests(1);
  auto r = copy(src, d);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->outcomes[0].verified);
  EXPECT_FALSE(r->outcomes[0].read_back_cached);
}

TEST_F(CopyEngineTest, NoDestinations) {
  // An empty list is an error of the whole call, not a success with no outcomes.
  auto r = copy(make_source(10), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::kInvalidInput);
  EXPECT_EQ(r.error().text, "no destinations given");
}

TEST_F(CopyEngineTest, ExistingPartialFailsOnlyThatDestination) {
  fs::path src = make_source(5 * MiB);
  auto d = dests(2);
  write_file(d[0], "left from an earlier run");
  auto r = copy(src, d);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->outcomes[0].error, "open failed: File exists (os error 17)");
  EXPECT_FALSE(r->outcomes[0].verified);
  // The file that was in the way keeps its content: the engine neither truncates nor replaces it.
  EXPECT_EQ(read_file(d[0]), "left from an earlier run");
  EXPECT_TRUE(r->outcomes[1].verified);
  EXPECT_EQ(r->verified_class, 1);
}

// A link on the way to one copy fails that copy only, and its outcome carries what stood in the
// way, for the caller to say.
TEST_F(CopyEngineTest, ALinkOnTheWayIsCarriedUpAsTheObstacle) {
  fs::path src = make_source(1 * MiB);
  auto d = dests(2);
  auto held = platform::hold_folder(tmp / "dest0");
  ASSERT_TRUE(held) << held.error().text;
  fs::create_directory_symlink(tmp / "card", tmp / "dest0/LINKED");
  env.fs = faults->beneath({*held});
  // The second destination lies outside the held folder and is still copied to as usual.
  auto r = copy(src, {tmp / "dest0/LINKED/clip.MOV.kivo-partial", d[1]});
  ASSERT_TRUE(r);
  const CopyOutcome& o = r->outcomes[0];
  EXPECT_FALSE(o.verified);
  EXPECT_EQ(o.failure, CopyFailure::kNotBeneath);
  ASSERT_TRUE(o.obstacle);
  EXPECT_EQ(o.obstacle->kind, ObstacleKind::kLink);
  // The obstacle names the link itself, not the file that was to be created behind it.
  EXPECT_EQ(o.obstacle->path, tmp / "dest0/LINKED");
  // Had the link been followed, the copy would have landed here, in the folder of the source.
  EXPECT_FALSE(fs::exists(tmp / "card/clip.MOV.kivo-partial"));
  EXPECT_TRUE(r->outcomes[1].verified);
  EXPECT_FALSE(r->outcomes[1].obstacle);
}

TEST_F(CopyEngineTest, DestinationFailingMidCopyLeavesTheOthers) {
  struct Case {
    int err;
    const char* text;
    bool full;
  } cases[] = {{EIO, "write failed: Input/output error (os error 5)", false},
               {ENOSPC, "write failed: No space left on device (os error 28)", true},
               {EDQUOT, "write failed: Disk quota exceeded (os error 122)", true}};
  for (const auto& c : cases) {
    fs::path src = make_source(20 * MiB);
    auto d = dests(3);
    // The offset falls inside the second chunk, which spans 8 to 16 MiB, so one chunk has already
    // gone through when the write fails.
    faults->fail_write_at(d[1], 9 * MiB + 5, c.err);
    auto r = copy(src, d);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->outcomes[1].error, c.text);
    // A full disk and an exhausted quota count as the same failure; any other write error in the
    // table is kWrite.
    EXPECT_EQ(r->outcomes[1].failure, c.full ? CopyFailure::kFull : CopyFailure::kWrite);
    EXPECT_EQ(r->outcomes[0].failure, CopyFailure::kNone);
    EXPECT_TRUE(r->outcomes[0].verified);
    EXPECT_TRUE(r->outcomes[2].verified);
    EXPECT_EQ(r->verified_class, 2);
    for (auto& p : d) fs::remove(p);
  }
}

TEST_F(CopyEngineTest, EveryDestinationFailingStillReadsTheWholeSource) {
  fs::path src = make_source(17 * MiB + 3);
  auto d = dests(2);
  faults->fail_write_at(d[0], 0, EIO);
  // The source has three chunks. The first destination fails on chunk one and the second on chunk
  // two, so by the last chunk neither can take data, yet the byte count and hash must still cover
  // the whole source.
  faults->fail_write_at(d[1], 8 * MiB, EIO);
  auto r = copy(src, d);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bytes, 17 * MiB + 3);
  EXPECT_EQ(to_hex(r->hash), testing::xxhsum_h2(src));
  EXPECT_EQ(r->verified_class, 0);
  for (const auto& o : r->outcomes) EXPECT_TRUE(o.error->starts_with("write failed: ")) << *o.error;
}

TEST_F(CopyEngineTest, StallWhileWritingDropsThatDestination) {
  env.stall_timeout = kShortStall;
  // One chunk in the writer, four in its queue: the sixth finds the queue full.
  fs::path src = make_source(7 * 8 * MiB);
  auto d = dests(2);
  faults->block_write_at(d[0], 0);
  auto r = copy(src, d);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->outcomes[0].error, "stopped responding: nothing moved for 2 seconds while writing");
  EXPECT_TRUE(r->outcomes[1].verified);
  EXPECT_EQ(r->verified_class, 1);
}

TEST_F(CopyEngineTest, StallWhileFinishingTheCopy) {
  env.stall_timeout = kShortStall;
  fs::path src = make_source(3 * MiB);
  auto d = dests(2);
  // The data is written but the sync never returns, so the stall is reported for the finishing
  // step and not for writing.
  faults->block_sync(d[1]);
  auto r = copy(src, d);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->outcomes[0].verified);
  EXPECT_EQ(r->outcomes[1].error,
            "stopped responding: nothing moved for 2 seconds while finishing the copy");
}

TEST_F(CopyEngineTest, StallWhileReadingBack) {
  env.stall_timeout = kShortStall;
  fs::path src = make_source(3 * MiB);
  auto d = dests(2);
  // The first destination hangs in its read-back; the second must still be read back and verified.
  faults->block_read_back(d[0]);
  auto r = copy(src, d);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->outcomes[0].error,
            "stopped responding: nothing moved for 2 seconds while reading the copy back");
  EXPECT_TRUE(r->outcomes[1].verified);
}

TEST_F(CopyEngineTest, FlippedByteOnReadBackIsAMismatch) {
  fs::path src = make_source(9 * MiB);
  auto d = dests(2);
  // Offset 8 MiB + 100 lies in the second block of the read-back, so a comparison of the first
  // block alone would miss it.
  faults->flip_on_read_back(d[1], 8 * MiB + 100);
  auto r = copy(src, d);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->outcomes[0].verified);
  EXPECT_EQ(r->outcomes[1].error, "verify mismatch");
  EXPECT_FALSE(r->outcomes[1].verified);
  EXPECT_EQ(r->verified_class, 1);
}

TEST_F(CopyEngineTest, CopyThatShrinksDuringReadBack) {
  fs::path src = make_source(20 * MiB + 17);
  auto d = dests(1);
  faults->after_read_back_block = [&](const fs::path& p, std::uint64_t pos) {
    // Cuts the copy right after its first block was read, so the next read finds the end of the
    // file. The message then counts 8388608 bytes, which is 8 MiB, of 20971537, which is 20 MiB +
    // 17.
    if (p == d[0] && pos == 8 * MiB) fs::resize_file(d[0], 8 * MiB);
  };
  auto r = copy(src, d);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->outcomes[0].error);
  EXPECT_EQ(r->outcomes[0].error,
            "verify read failed: short read: hashed 8388608 of 20971537 bytes");
  EXPECT_EQ(r->verified_class, 0);
}

TEST_F(CopyEngineTest, SourceThatCannotBeOpened) {
  auto d = dests(2);
  auto r = copy(tmp / "card" / "missing.MOV", d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::kSystem);
  EXPECT_EQ(r.error().text, "No such file or directory (os error 2)");
  for (auto& p : d) {
    EXPECT_TRUE(fs::exists(p));  // the caller removes them
    // The destinations have been created although the source could not be opened, and nothing was
    // written to them.
    EXPECT_EQ(fs::file_size(p), 0u);
  }
}

TEST_F(CopyEngineTest, PauseMidFileDrainsHoldsAndResumes) {
  env.stall_timeout = kShortStall;
  fs::path src = make_source(6 * 8 * MiB + 11);
  auto d = dests(2);
  std::uint64_t read = 0;
  std::jthread resumer;
  on_progress = [&](Phase ph, std::uint64_t n) {
    if (ph == Phase::kCopying) read += n;
    // Pauses once 16 MiB, two chunks, have been read. The resume mark is a kCopying event with
    // zero bytes that arrives while the total is still 16 MiB; without n > 0 it would pause the
    // copy again.
    if (ph == Phase::kCopying && n > 0 && read == 2 * 8 * MiB) {
      pause(pause_flag);
      resumer = std::jthread([this] {
        std::this_thread::sleep_for(3s);  // longer than the stall time-out
        resume(pause_flag);
      });
    }
    if (ph == Phase::kPaused) {
      // Everything read so far reached both destinations before the hold.
      for (auto& p : d) EXPECT_EQ(fs::file_size(p), read);
    }
  };
  auto r = copy(src, d);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->verified_class, 2);
  std::vector<Phase> marks;
  for (const auto& e : events) {
    if (e.bytes == 0) marks.push_back(e.phase);
  }
  // Exactly one hold and one resume: a second pause, or a missing mark, changes this list.
  EXPECT_EQ(marks, (std::vector<Phase>{Phase::kPaused, Phase::kCopying}));
}

TEST_F(CopyEngineTest, PauseDuringReadBackLongerThanTheTimeOutDoesNotStall) {
  env.stall_timeout = kShortStall;
  fs::path src = make_source(20 * MiB);
  auto d = dests(2);
  // A copy for the detached thread below, which may not touch the fixture because nothing joins it
  // before the test ends.
  PauseFlag flag = pause_flag;
  faults->on_read_back_open = [&, flag](const fs::path& p) {
    if (p != d[0]) return;
    pause(flag);  // the read thread holds after its first block
    std::thread([flag] {
      std::this_thread::sleep_for(3s);  // longer than the stall time-out
      resume(flag);
    }).detach();
  };
  auto r = copy(src, d);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->verified_class, 2);
  // Paused once, then verifying again (a resume mark, or the next bytes read back).
  auto paused = std::find_if(events.begin(), events.end(),
                             [](const Event& e) { return e.phase == Phase::kPaused; });
  ASSERT_NE(paused, events.end());
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const Event& e) { return e.phase == Phase::kPaused; }),
            1);
  ASSERT_NE(paused + 1, events.end());
  EXPECT_EQ(paused[1].phase, Phase::kVerifying);
  // The pause neither loses nor repeats a block: both copies of 20 MiB are counted once.
  EXPECT_EQ(bytes_in(Phase::kVerifying), 2 * 20 * MiB);
}

TEST_F(CopyEngineTest, StopWhileAWriterIsBlockedListsItAsHung) {
  fs::path src = make_source(8 * 8 * MiB);
  auto d = dests(3);
  faults->block_write_at(d[1], 8 * MiB);
  // Waits until a write really is blocked before it sets the flag, so the stop always meets a hung
  // writer and not one still making progress.
  std::jthread stopper([&] {
    while (faults->blocked() == 0) std::this_thread::sleep_for(1ms);
    stop->store(true);
  });
  auto started = std::chrono::steady_clock::now();
  auto r = copy(src, d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::kInterrupted);
  EXPECT_EQ(r.error().text, "offload stopped");
  // The list holds positions in the destination list; the two healthy writers are not in it.
  EXPECT_EQ(hung_in_error(r.error()), std::vector<std::size_t>{1});
  // The stall time-out is still 60 seconds here, so ending within 10 shows that the stop did not
  // wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(CopyEngineTest, StopDuringReadBackEndsTheHungListWithThatDestination) {
  fs::path src = make_source(3 * MiB);
  auto d = dests(3);
  // The hook below sets the stop flag when this destination is opened for reading back, so the
  // stop comes from inside the step that hangs.
  faults->block_read_back(d[2]);
  // By value: the read thread is abandoned and may run on after the test has ended.
  faults->on_read_back_open = [target = d[2], stop = stop](const fs::path& p) {
    if (p == target) stop->store(true);
  };
  auto r = copy(src, d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "offload stopped");
  EXPECT_EQ(hung_in_error(r.error()), std::vector<std::size_t>{2});
}

TEST_F(CopyEngineTest, StopBeforeTheFirstChunk) {
  fs::path src = make_source(MiB);
  auto d = dests(2);
  stop->store(true);
  auto r = copy(src, d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::kInterrupted);
  // No writer was stuck, so the list is empty; an error that carries no such list also gives an
  // empty one.
  EXPECT_TRUE(hung_in_error(r.error()).empty());
  EXPECT_TRUE(hung_in_error(Error::other("x")).empty());
}

// A source that grows, shrinks or is replaced under its name while it is read: the copies hold
// no one state of it, so no destination verifies, and no read-back is spent on them.
TEST_F(CopyEngineTest, ASourceThatChangesWhileReadVerifiesNowhere) {
  // A null change is the control case: the same hooks run, the source stays as it is, and both
  // destinations must verify.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"appended", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }},
      {"cut short", [](const fs::path& p) { fs::resize_file(p, 9 * MiB); }},
      {"replaced",
       [&](const fs::path& p) {
         // The replacement has the same size but other bytes, so a comparison of sizes alone would
         // not notice it.
         write_file(tmp / "new", random_bytes(fs::file_size(p), 9));
         fs::rename(tmp / "new", p);
       }},
      {"held still", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path src = make_source(20 * MiB);
    auto d = dests(2);
    faults->after_source_read = [&](const fs::path& p, std::uint64_t read) {
      // Runs once, after the first chunk, when the source is already open and the rest is still to
      // be read.
      if (c.change && p == src && read == kChunkSize) c.change(p);
    };
    int read_backs = 0;
    faults->on_read_back_open = [&](const fs::path&) { ++read_backs; };
    auto r = copy(src, d);
    ASSERT_TRUE(r);
    // The size before the change, even when the file has since grown by four bytes or been cut to
    // 9 MiB.
    EXPECT_EQ(r->source_state.size, 20 * MiB);
    EXPECT_EQ(r->source_changed, c.change != nullptr);
    for (const auto& o : r->outcomes) {
      EXPECT_EQ(o.verified, c.change == nullptr);
      EXPECT_EQ(o.error, c.change ? std::optional<std::string>(kSourceChangedText) : std::nullopt);
    }
    EXPECT_EQ(read_backs, c.change ? 0 : 2);
    for (auto& p : d) fs::remove(p);
  }
}

}  // namespace
}  // namespace kivo::offload

/*
 * Checks hashing and the watched read-back against real files in a temporary directory. Faults
 * come in at two levels: replaced open and read calls force the fallbacks from direct reading, and
 * a fault filesystem blocks a read so that the watcher has to give up. Changes to a file during
 * the read are made from the progress callback, which runs between two blocks on the reading
 * thread, so their timing is exact and needs no sleeping.
 */
#include "verify/read_back.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/fault_fs.h"
#include "testing/temp_dir.h"

namespace kivo::verify {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::random_bytes;
using testing::TempDir;
using testing::write_file;

constexpr std::size_t MiB = 1024 * 1024;

// Acts like a filesystem that rejects O_DIRECT with EINVAL at the open; opens without the flag go
// through.
int refuse_direct_open(const char* path, int flags, mode_t mode) {
  if (flags & O_DIRECT) {
    errno = EINVAL;
    return -1;
  }
  return ::open(path, flags, mode);
}

// The open has succeeded here, so the flag is looked up on the descriptor. Reads fail for as long
// as the descriptor carries O_DIRECT.
ssize_t refuse_direct_read(int fd, void* buf, std::size_t len) {
  if (::fcntl(fd, F_GETFL) & O_DIRECT) {
    errno = EINVAL;
    return -1;
  }
  return ::read(fd, buf, len);
}

Hash128 hash_of(const std::string& bytes) { return xxh3_128(bytes.data(), bytes.size()); }

TEST(HashFileUnbuffered, DirectAndBothFallbacksGiveTheSameHash) {
  TempDir tmp;
  // Two full blocks and an odd tail of 4097 bytes, so the last read also has to cope with a length
  // that is no multiple of the alignment.
  std::string bytes = random_bytes(2 * kReadBlock + 4097, 7);
  write_file(tmp / "f", bytes);
  struct Case {
    const char* name;
    platform::PosixCalls calls;
    bool bypassed;
  } cases[] = {
      {"direct", {}, true},
      {"refused at open", {refuse_direct_open, nullptr}, false},
      {"refused at first read", {nullptr, refuse_direct_read}, false},
  };
  // Only cache_bypassed may differ between the rows. The first one needs a temporary directory
  // whose filesystem accepts direct reads.
  for (const auto& c : cases) {
    auto fsys = platform::posix_file_system(c.calls);
    std::uint64_t seen = 0;
    auto r = hash_file_unbuffered(
        tmp / "f", [&](std::uint64_t n) { seen += n; }, nullptr, *fsys);
    ASSERT_TRUE(r) << c.name << ": " << r.error().text;
    EXPECT_EQ(r->hash, hash_of(bytes)) << c.name;
    EXPECT_EQ(r->cache_bypassed, c.bypassed) << c.name;
    EXPECT_EQ(seen, bytes.size()) << c.name;
  }
}

TEST(HashFileUnbuffered, EmptyMissingAndStopped) {
  TempDir tmp;
  write_file(tmp / "empty", "");
  auto empty =
      hash_file_unbuffered(tmp / "empty", nullptr, nullptr, *platform::default_file_system());
  ASSERT_TRUE(empty);
  EXPECT_EQ(to_hex(empty->hash), "99aa06d3014798d86001c324468d497f");

  auto missing =
      hash_file_unbuffered(tmp / "nope", nullptr, nullptr, *platform::default_file_system());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");

  write_file(tmp / "f", random_bytes(3 * kReadBlock, 1));
  auto stop = new_stop_flag();
  // Set before the call, so the check ahead of the first block is the one that answers.
  stop->store(true);
  auto stopped = hash_file_unbuffered(tmp / "f", nullptr, stop, *platform::default_file_system());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, ErrorKind::kInterrupted);
  EXPECT_EQ(stopped.error().text, "read-back stopped");
}

TEST(HashFileUnbuffered, GrowingFileHashesOnlyTheSizeAtOpen) {
  TempDir tmp;
  std::string bytes = random_bytes(kReadBlock + 10, 3);
  write_file(tmp / "f", bytes);
  // The file grows once, after the first block. Of the size at the open 10 bytes are left then,
  // while the next read can return more; the surplus must not reach the hash.
  bool grown = false;
  auto r = hash_file_unbuffered(
      tmp / "f",
      [&](std::uint64_t) {
        if (grown) return;
        grown = true;
        std::ofstream(tmp / "f", std::ios::app | std::ios::binary) << std::string(kReadBlock, 'x');
      },
      nullptr, *platform::default_file_system());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->hash, hash_of(bytes));
}

TEST(HashFileUnbuffered, ShrinkingFileIsAShortRead) {
  TempDir tmp;
  write_file(tmp / "f", random_bytes(3 * kReadBlock + 5, 3));
  auto r = hash_file_unbuffered(
      tmp / "f", [&](std::uint64_t) { fs::resize_file(tmp / "f", kReadBlock); }, nullptr,
      *platform::default_file_system());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::kUnexpectedEof);
  EXPECT_EQ(r.error().text, "short read: hashed 8388608 of 25165829 bytes");
}

TEST(ReadBackWatched, StopReturnsPromptlyAndAStalledReadIsGivenUp) {
  TempDir tmp;
  write_file(tmp / "f", random_bytes(MiB, 3));
  auto faults = std::make_shared<testing::FaultFs>();
  faults->block_read_back(tmp / "f");
  auto pause = new_pause_flag();

  auto stalled =
      read_back_watched(tmp / "f", nullptr, pause, 200ms, Phase::kChecking, nullptr, faults);
  EXPECT_EQ(stalled.kind, ReadBackOutcome::Kind::kStalled);

  auto stop = new_stop_flag();
  // Declared after the flag it captures, so it is joined before that flag goes away.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop->store(true);
  });
  auto t0 = std::chrono::steady_clock::now();
  // The 60 s time-out is far above the 5 s limit checked below, so a prompt return can only come
  // from the stop.
  auto stopped = read_back_watched(tmp / "f", stop, pause, 60s, Phase::kChecking, nullptr, faults);
  EXPECT_EQ(stopped.kind, ReadBackOutcome::Kind::kStopped);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  faults->release();
}

TEST(ReadBackWatched, ReportsProgressInItsPhaseAndTheHash) {
  TempDir tmp;
  std::string bytes = random_bytes(2 * kReadBlock + 1, 9);
  write_file(tmp / "f", bytes);
  std::uint64_t sum = 0;
  auto r = verify_existing_copy(
      tmp / "f", new_stop_flag(), new_pause_flag(), Phase::kChecking,
      [&](Phase ph, std::uint64_t n) {
        EXPECT_EQ(ph, Phase::kChecking);
        sum += n;
      },
      platform::default_file_system());
  ASSERT_EQ(r.kind, ReadBackOutcome::Kind::kHashed);
  EXPECT_EQ(r.hash, hash_of(bytes));
  // Equal only if the bytes of the last block are reported before the outcome is returned.
  EXPECT_EQ(sum, bytes.size());
}

}  // namespace
}  // namespace kivo::verify

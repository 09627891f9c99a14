// Reading a copy back from its medium, bypassing the page cache, and hashing it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "base/error.h"
#include "base/hash.h"
#include "base/run_switches.h"
#include "base/worker.h"
#include "platform/file_system.h"

namespace kivo::verify {

inline constexpr std::size_t kReadBlock = 8 * 1024 * 1024;

struct UnbufferedHash {
  Hash128 hash;
  // False when the filesystem refused O_DIRECT: the bytes may have come from the page cache.
  bool cache_bypassed = true;
  platform::FileState file;  // the file read
};

using ByteProgress = std::function<void(std::uint64_t bytes)>;

// Reads and hashes the file on the calling thread. `stop` is read before the first block and
// after each one. Copies are hashed with XXH3-128; `width` serves manifests of other tools.
Result<UnbufferedHash> hash_file_unbuffered(const std::filesystem::path& path,
                                            const ByteProgress& progress, const StopFlag& stop,
                                            platform::FileSystem& fs,
                                            HashWidth width = HashWidth::k128);

struct ReadBackOutcome {
  enum class Kind { kHashed, kFailed, kStalled, kStopped };
  Kind kind = Kind::kFailed;
  Hash128 hash;                // kHashed
  bool cache_bypassed = true;  // kHashed
  Error error;                 // kFailed
  platform::FileState file;    // kHashed: the file read

  static ReadBackOutcome of(Kind k) {
    ReadBackOutcome o;
    o.kind = k;
    return o;
  }
};

// The same read on another thread, watched from the calling thread: forwards progress, holds
// during a pause, gives up on a stop or after `timeout` without a byte. The read runs on
// `worker` when one is given (a destination's read-back thread, kept between files; abandoned
// when the read is given up), else on a thread of its own. A copy that turns out to be
// `original` itself (a hard link to the card file, say) is no copy of it: that read fails
// (is_original). `before` runs on the read's thread first (the stall time-out covers it) and
// answers whether the read that follows can reach the medium at all; when it cannot, the bytes
// may have come from memory (cache_bypassed false).
ReadBackOutcome read_back_watched(const std::filesystem::path& path, const StopFlag& stop,
                                  const PauseFlag& pause, std::chrono::nanoseconds timeout,
                                  Phase phase, const EngineProgress& progress,
                                  std::shared_ptr<platform::FileSystem> fs,
                                  Worker* worker = nullptr,
                                  const platform::FileState* original = nullptr,
                                  std::function<bool()> before = {});

// Whether a read-back failed because it read the original instead of a copy.
bool is_original(const Error& e);

// read_back_watched with the stall time-out, for copies an earlier run journaled.
ReadBackOutcome verify_existing_copy(const std::filesystem::path& path, const StopFlag& stop,
                                     const PauseFlag& pause, Phase phase,
                                     const EngineProgress& progress,
                                     std::shared_ptr<platform::FileSystem> fs);

}  // namespace kivo::verify

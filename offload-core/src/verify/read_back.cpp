/*
 * Hashes a file through unbuffered reads, either on the calling thread or on a worker watched from
 * it. In the watched form the job adds its bytes to a shared counter and sends its result once
 * over a channel, while the caller polls both, passes on progress and decides when to give up. The
 * job never sees the caller's stop, only a separate cancel flag. What the job uses is captured by
 * value, since it may still be running after the call has returned.
 */
#include "verify/read_back.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <thread>

#include "base/buffer_pool.h"
#include "base/channel.h"
#include "base/worker.h"

namespace kivo::verify {

namespace {

Error read_back_stopped() { return Error::interrupted("read-back stopped"); }

struct OriginalFile {};  // the payload of a read-back that read the original

// No more than what is left of the file, rounded up to the alignment: a direct read past the
// end of a small file costs the kernel zero-filling the rest of the buffer.
std::size_t read_size(std::uint64_t left) {
  // With 5 bytes left this asks for one kAlign, with 20 MiB left for the 8 MiB of kReadBlock.
  // Nothing left still asks for one kAlign, so an empty file gets a real read that can report its
  // end.
  constexpr std::uint64_t kAlign = platform::kDirectAlign;
  const std::uint64_t rounded =
      std::max<std::uint64_t>(kAlign, (left + kAlign - 1) / kAlign * kAlign);
  return static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, rounded));
}

}  // namespace

Result<UnbufferedHash> hash_file_unbuffered(const std::filesystem::path& path,
                                            const ByteProgress& progress, const StopFlag& stop,
                                            platform::FileSystem& fs, HashWidth width) {
  auto file = fs.open_unbuffered(path);
  if (!file) return fail(std::move(file.error()));
  const std::uint64_t size = (*file)->size();
  static_assert(kReadBlock == kBufferSize && kBufferAlign % platform::kDirectAlign == 0);
  auto buffer = acquire_buffer();
  if (!buffer) return fail(Error::system(ENOMEM));
  std::byte* data = buffer.get();

  Xxh3Stream hasher(width);
  if (is_set(stop)) return fail(read_back_stopped());
  std::uint64_t done = 0;
  for (;;) {
    auto n = (*file)->read(data, read_size(size - done));
    if (!n) return fail(std::move(n.error()));
    // The file ended before its size at the open was reached, or it is empty; the check after the
    // loop tells the two apart.
    if (*n == 0) break;
    // Bytes past the size at the open (a file that grew) are not ours to hash.
    std::uint64_t take = std::min<std::uint64_t>(*n, size - done);
    hasher.update(data, take);
    done += take;
    if (progress) progress(take);
    if (done == size) break;
    if (is_set(stop)) return fail(read_back_stopped());
  }
  if (done != size) {
    return fail(
        Error::unexpected_eof(fmt::format("short read: hashed {} of {} bytes", done, size)));
  }
  // Asked of the open file after the last block, so it describes what was read even if the path
  // names something else by now.
  auto state = (*file)->state();
  if (!state) return fail(std::move(state.error()));
  return UnbufferedHash{hasher.digest(), (*file)->cache_bypassed(), *state};
}

// The pointer form of any_cast gives null for another payload or none, so an error of a different
// origin is simply not a match.
bool is_original(const Error& e) { return std::any_cast<OriginalFile>(&e.payload) != nullptr; }

ReadBackOutcome read_back_watched(const std::filesystem::path& path, const StopFlag& stop,
                                  const PauseFlag& pause, std::chrono::nanoseconds timeout,
                                  Phase phase, const EngineProgress& progress,
                                  std::shared_ptr<platform::FileSystem> fs, Worker* worker,
                                  const platform::FileState* original,
                                  std::function<bool()> before) {
  using Channel = OneShot<Result<UnbufferedHash>>;
  // A flag apart from the caller's stop, because a stall has to end the job as well. Flag and
  // counter are shared, so they stay valid for a job that outlives this call.
  auto cancel = new_stop_flag();
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto [tx, rx] = Channel::make();
  Worker own;  // when the caller keeps none: one thread for this read-back
  Worker& thread = worker != nullptr ? *worker : own;
  auto job = [path, cancel, counter, pause, fs, before = std::move(before),
              tx = std::make_shared<Channel::Sender>(std::move(tx))]() {
    try {
      auto on_bytes = [&](std::uint64_t n) {
        counter->fetch_add(n);
        // The medium stays idle while the run is paused.
        hold_while_paused(pause, cancel);
      };
      // A missing hook counts as yes. A no does not prevent the read; it only lowers
      // cache_bypassed on a successful result.
      const bool medium = !before || before();
      auto hashed = hash_file_unbuffered(path, on_bytes, cancel, *fs);
      if (hashed && !medium) hashed->cache_bypassed = false;
      tx->send(std::move(hashed));
    } catch (const std::exception& e) {
      tx->send(fail(Error::other(e.what())));
    } catch (...) {
      tx->send(fail(Error::other("the read-back ended unexpectedly")));
    }
  };
  if (!thread.post(std::move(job))) {
    ReadBackOutcome out;
    out.error = Error::other("could not start the read-back");
    return out;
  }
  // Given up before its answer, the thread may still be inside the read: the next read-back
  // gets a fresh one.
  auto give_up = [&](ReadBackOutcome::Kind kind) {
    // The hash loop looks at this flag only between blocks, so a read that hangs does not notice
    // it.
    cancel->store(true);
    thread.abandon();
    return ReadBackOutcome::of(kind);
  };

  StallWatch watch(timeout);
  std::uint64_t reported = 0;
  bool was_paused = false;
  for (;;) {
    Result<UnbufferedHash> answer = fail(Error::other(""));
    auto got = rx.recv_for(kPollStep, &answer);
    if (got == Channel::Got::kClosed) {
      answer = fail(Error::other("the read-back ended unexpectedly"));
    }
    // Loaded after the wait, so bytes counted before the answer was sent are still reported before
    // the return. Only the difference goes out: 8388608 reported and 16777216 seen gives 8388608
    // more.
    std::uint64_t seen = counter->load();
    if (seen != reported) {
      if (progress) progress(phase, seen - reported);
      reported = seen;
    }
    // An answer that has arrived is used even when a stop was requested in the meantime.
    if (got != Channel::Got::kTimeout) {
      ReadBackOutcome out;
      // The same file, whichever mount shows it: one device number and inode.
      if (answer && original != nullptr && answer->file.device == original->device &&
          answer->file.inode == original->inode) {
        Error e = Error::other("the file there is the card's own file, not a copy of it");
        e.payload = OriginalFile{};
        answer = fail(std::move(e));
      }
      if (answer) {
        out.kind = ReadBackOutcome::Kind::kHashed;
        out.hash = answer->hash;
        out.cache_bypassed = answer->cache_bypassed;
        out.file = answer->file;
      } else {
        out.kind = ReadBackOutcome::Kind::kFailed;
        out.error = std::move(answer.error());
      }
      return out;
    }
    if (is_set(stop)) return give_up(ReadBackOutcome::Kind::kStopped);
    bool paused = is_set(pause);
    if (paused) {
      if (!was_paused && progress) progress(Phase::kPaused, 0);
      // Restarted on each poll of a pause, so paused time never counts towards the stall time-out.
      watch.restart();
    } else {
      // A report of zero bytes, only to switch the phase back after kPaused.
      if (was_paused && progress) progress(phase, 0);
      if (watch.stalled(seen)) return give_up(ReadBackOutcome::Kind::kStalled);
    }
    was_paused = paused;
  }
}

ReadBackOutcome verify_existing_copy(const std::filesystem::path& path, const StopFlag& stop,
                                     const PauseFlag& pause, Phase phase,
                                     const EngineProgress& progress,
                                     std::shared_ptr<platform::FileSystem> fs) {
  return read_back_watched(path, stop, pause, std::chrono::seconds(stall_timeout_secs()), phase,
                           progress, std::move(fs));
}

}  // namespace kivo::verify

/*
 * Reads a source once, hashing it on the way, and hands each chunk to one writer thread per
 * destination through bounded queues; closing the queues makes the writers flush and send their
 * results. After that the copies are read back one by one and compared with the source hash. A
 * destination's failure stays with that destination, while a source error or a stop during copying
 * ends the whole copy through stop_procedure. Threads and the identity answer live in CopyEngine
 * and outlast the Engine made for each file. What a writer touches is share-owned, so a stuck
 * thread can be left behind.
 */
#include "offload/copy_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include "base/buffer_pool.h"
#include "base/channel.h"
#include "verify/read_back.h"

namespace kivo::offload {

namespace {

using Clock = std::chrono::steady_clock;

// An immutable buffer read once from the source and shared by every destination queue.
struct ChunkBuf {
  std::shared_ptr<std::byte[]> buf = acquire_buffer();
  // Initialized from buf, so it must stay declared after it. Null when no buffer was had, which
  // run checks before reading.
  std::byte* data = buf.get();
  std::size_t len = 0;
};
// run reads up to kChunkSize bytes into a pooled buffer, so the two sizes may not drift apart.
static_assert(kChunkSize == kBufferSize);
using Chunk = std::shared_ptr<const ChunkBuf>;

// One destination's failure as its writer or the engine reports it; verify turns it into a
// CopyOutcome.
struct WriterFailure {
  WriterFailure() = default;
  WriterFailure(CopyFailure k, std::string t, const std::optional<Obstacle>& o = std::nullopt)
      : kind(k), text(std::move(t)), met(o.has_value()), obstacle(o.value_or(Obstacle{})) {}
  CopyFailure kind = CopyFailure::kWrite;
  std::string text;
  // What stood in the way, for kNotBeneath. Kept whole, not in an optional: GCC's -O3 takes the
  // optional's copy inside the result's optional for a read of something unset.
  bool met = false;
  Obstacle obstacle;
  std::optional<Obstacle> stood() const { return met ? std::optional(obstacle) : std::nullopt; }
};
// How a writer ended: nullopt for success, else the destination's failure.
using WriterResult = std::optional<WriterFailure>;
using ResultChannel = OneShot<WriterResult>;
using ChunkQueue = BoundedQueue<Chunk>;

// Shared by a writer and the engine. received counts chunks taken off the queue and wakes a sender
// waiting for room. written counts finished steps for the stall watch: one for creating the file,
// one per chunk appended, one for the final flush. stop asks the writer to give up at its next
// check.
struct WriterProgress {
  std::mutex mu;
  std::uint64_t received = 0;  // guarded by mu
  std::condition_variable cv;
  std::atomic<std::uint64_t> written{0};
  std::atomic<bool> stop{false};
};

bool is_full(int code) { return code == ENOSPC || code == EDQUOT; }

// A full drive or an exhausted quota overrides the kind the caller asked for.
WriterFailure write_failure(CopyFailure kind, const Error& e) {
  return {is_full(e.os_code) ? CopyFailure::kFull : kind, "write failed: " + e.text};
}

WriterFailure writer_ended() { return {CopyFailure::kWrite, "write failed: writer thread ended"}; }

struct DestinationWriter {
  std::shared_ptr<ChunkQueue> queue;  // null once closed
  ResultChannel::Receiver results;
  // Two layers: the outer is empty until the writer has reported, the inner is empty when it
  // succeeded. So has_result() does not mean failure, and *result has to be tested for that.
  std::optional<WriterResult> result;
  StallWatch watch;  // on the written count
  std::shared_ptr<WriterProgress> progress;
  // Compared with written, which runs one ahead because creating the file counts too.
  std::uint64_t chunks_sent = 0;
  bool hung = false;
  CopyEngine::Threads* threads = nullptr;  // its destination's, kept between files

  bool has_result() const { return result.has_value(); }
  void close_queue() {
    if (queue) queue->close();
    queue.reset();
  }
};

// Run on the read-back's thread before it reads: whether the read can reach the medium.
std::function<bool()> reach_medium(const ReadBackMedium& m) {
  // Comes before the device: where the bytes may be memory anyway, dropping a cache proves
  // nothing, and the answer is a fixed false.
  if (m.may_be_memory) return [] { return false; };
  // An empty function, not one that returns false: there is nothing to do before the read.
  if (!m.device) return {};
  // Captures the shared_ptr by value, so the device outlives the engine if the reading thread is
  // left behind.
  return [device = m.device] { return static_cast<bool>(device->drop()); };
}

std::string stall_text(std::chrono::nanoseconds timeout, const char* activity) {
  // Whole seconds, at least 1: a time-out of 200 ms would otherwise be reported as 0 seconds.
  auto secs =
      std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
  return fmt::format("stopped responding: nothing moved for {} seconds while {}", secs, activity);
}

// Runs on its own detached thread; touches only what it share-owns.
void writer_main(std::filesystem::path path, std::shared_ptr<platform::FileSystem> fs,
                 std::shared_ptr<ChunkQueue> queue, ResultChannel::Sender results,
                 std::shared_ptr<WriterProgress> wp) {
  // Stays empty, meaning success, unless a step below fails.
  WriterResult result;
  try {
    auto file = fs->create_new(path);
    if (!file && platform::met_link_or_mount(file.error())) {
      result = WriterFailure{CopyFailure::kNotBeneath, file.error().text, file.error().obstacle};
    } else if (!file) {
      result = WriterFailure{creation_failure(file.error().os_code),
                             "open failed: " + file.error().text};
    } else {
      // The file exists. This first count lets pause_step tell a created file from one still being
      // opened, even when no chunk was sent.
      wp->written.fetch_add(1);
      for (;;) {
        std::optional<Chunk> chunk = queue->recv();
        if (chunk) {
          {
            // Counted only once the chunk has left the queue, so a sender that sees the number
            // change can expect room.
            std::lock_guard lk(wp->mu);
            ++wp->received;
          }
          wp->cv.notify_one();
          // Looked at after each receive, so chunks still queued when the stop comes are dropped
          // instead of written.
          if (wp->stop.load()) {
            result = WriterFailure{CopyFailure::kStopped, "write failed: stopped"};
            break;
          }
          if (auto s = (*file)->append((*chunk)->data, (*chunk)->len); !s) {
            result = write_failure(CopyFailure::kWrite, s.error());
            break;
          }
          wp->written.fetch_add(1);
          continue;
        }
        // No more chunks: the queue was closed. That happens at the end of the source and also on
        // a stop or a stall, and only the first deserves a flush.
        if (wp->stop.load()) {
          result = WriterFailure{CopyFailure::kStopped, "write failed: stopped"};
        } else if (auto s = (*file)->sync(); !s) {
          result = write_failure(CopyFailure::kWrite, s.error());
        } else {
          wp->written.fetch_add(1);
        }
        break;
      }
    }
  } catch (const std::exception& e) {
    // An exception becomes this destination's failure too, so the code below still runs and a
    // result is sent.
    result = WriterFailure{CopyFailure::kWrite, fmt::format("write failed: {}", e.what())};
  } catch (...) {
    result = writer_ended();
  }
  // Makes later sends fail as disconnected. send_chunk does not look at the result channel, so
  // without this a failed writer's queue would fill up and the real error would be replaced by a
  // stall.
  queue->drop_receiver();
  results.send(std::move(result));
}

// The state of copying one file. It keeps references to the caller's switches and to CopyEngine's
// identity answer, so it must not outlive the call that made it. Apart from what WriterProgress
// and the queues share, its members belong to the calling thread.
class Engine {
 public:
  Engine(const EngineProgress& progress, const StopFlag& stop, const PauseFlag& pause,
         const EngineEnv& env, std::vector<CopyEngine::Threads*> threads,
         CopyEngine::IdentityKept& identity_kept)
      : progress_(progress),
        stop_(stop),
        pause_(pause),
        env_(env),
        threads_(std::move(threads)),
        identity_kept_(identity_kept) {}

  Result<CopyResult> run(const std::filesystem::path& source,
                         const std::vector<std::filesystem::path>& destinations);

 private:
  bool stopped() const { return is_set(stop_); }
  void report(Phase phase, std::uint64_t n) {
    if (progress_) progress_(phase, n);
  }
  void start_writers(const std::vector<std::filesystem::path>& destinations);
  // Hands the chunk to destination d; false when a stop was seen.
  bool send_chunk(DestinationWriter& d, const Chunk& chunk);
  void pause_step();
  bool collect_results();  // false when a stop was seen
  Result<std::vector<CopyOutcome>> verify(const std::vector<std::filesystem::path>& destinations,
                                          const Hash128& source_hash, bool source_changed,
                                          const platform::FileState* source);
  void declare_stalled(DestinationWriter& d, const char* activity);
  // Records what the channel holds; true when the destination now has a result.
  bool poll(DestinationWriter& d);
  Error stop_procedure(Error e);
  Error offload_stopped(std::vector<std::size_t> hung);
  bool keeps_identity(const std::filesystem::path& source, std::uint64_t device);

  const EngineProgress& progress_;
  const StopFlag& stop_;
  const PauseFlag& pause_;
  const EngineEnv& env_;
  // Points into CopyEngine's slots_, one per destination in the same order; slots_ must not grow
  // while a run is going.
  std::vector<CopyEngine::Threads*> threads_;
  CopyEngine::IdentityKept& identity_kept_;
  std::vector<DestinationWriter> dests_;
};

bool Engine::keeps_identity(const std::filesystem::path& source, std::uint64_t device) {
  // The answer is kept in CopyEngine across files, for the latest device only. The first call
  // finds no device, which equals no number, and so asks.
  if (identity_kept_.device != device) {
    identity_kept_ = {device, platform::keeps_file_identity(*env_.fs, source)};
  }
  return identity_kept_.kept;
}

void Engine::start_writers(const std::vector<std::filesystem::path>& destinations) {
  // Sized once, before references into it are taken.
  dests_.resize(destinations.size());
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    DestinationWriter& d = dests_[i];
    d.queue = std::make_shared<ChunkQueue>(kQueueDepth);
    auto [tx, rx] = ResultChannel::make();
    d.results = std::move(rx);
    d.progress = std::make_shared<WriterProgress>();
    d.watch = StallWatch(env_.stall_timeout);
    d.threads = threads_[i];
    // Path, queue, file system and progress are captured by value because the thread may outlive
    // this Engine. The sender sits in a shared_ptr so the lambda stays copyable; it is moved out
    // when the job runs, so a job can run only once.
    auto job = [path = destinations[i], fs = env_.fs, queue = d.queue,
                tx = std::make_shared<ResultChannel::Sender>(std::move(tx)),
                wp = d.progress]() { writer_main(path, fs, queue, std::move(*tx), wp); };
    if (!d.threads->writer.post(std::move(job))) {
      // Only this destination fails. With its queue gone the copy loop passes over it, and verify
      // reports the text.
      d.result = WriterResult(
          WriterFailure{CopyFailure::kWrite, "write failed: could not start a writer"});
      d.close_queue();
    }
  }
}

// Takes a result without waiting. A channel closed with no value means the writer went away
// without reporting, which counts as a write failure.
bool Engine::poll(DestinationWriter& d) {
  WriterResult r;
  switch (d.results.try_recv(&r)) {
    case ResultChannel::Got::kValue:
      d.result = std::move(r);
      return true;
    case ResultChannel::Got::kClosed:
      d.result = WriterResult(writer_ended());
      return true;
    case ResultChannel::Got::kTimeout:
      return false;
  }
  return false;
}

// Gives up on a writer without waiting for it. The stop flag makes it quit should its call ever
// return, and abandon frees the slot for a fresh thread. The result is set here, and since
// destinations with a result are not polled again, a late answer cannot replace it.
void Engine::declare_stalled(DestinationWriter& d, const char* activity) {
  d.close_queue();
  d.progress->stop.store(true);
  d.hung = true;
  d.threads->writer.abandon();
  d.result =
      WriterResult(WriterFailure{CopyFailure::kStalled, stall_text(env_.stall_timeout, activity)});
}

bool Engine::send_chunk(DestinationWriter& d, const Chunk& chunk) {
  const auto& wp = d.progress;
  for (;;) {
    std::uint64_t noted;
    {
      std::lock_guard lk(wp->mu);
      // Noted before the send is tried. If the queue is full at 7 received and the writer takes a
      // chunk before the wait below, the count reads 8 and the wait is skipped; noted later, that
      // wake-up would be missed and a whole poll step lost.
      noted = wp->received;
    }
    switch (d.queue->try_send(chunk)) {
      case ChunkQueue::Sent::kAccepted:
        ++d.chunks_sent;
        // The stall time runs from the last chunk accepted, so time spent reading a slow source is
        // not held against the destination.
        d.watch.restart();
        return true;
      case ChunkQueue::Sent::kDisconnected:
        d.close_queue();  // its result arrives on the channel
        // Still true: false is kept for a stop, and the other destinations must go on.
        return true;
      case ChunkQueue::Sent::kFull:
        break;
    }
    if (stopped()) return false;
    if (d.watch.stalled(wp->written.load())) {
      declare_stalled(d, "writing");
      // The destination is finished, the run is not, so the caller goes on to the next one.
      return true;
    }
    std::unique_lock lk(wp->mu);
    // Bounded, so that a stop or a stall is noticed even when the writer never signals.
    if (wp->received == noted) wp->cv.wait_for(lk, kPollStep);
  }
}

void Engine::pause_step() {
  // Drain: everything already read reaches the destinations before the run holds.
  while (is_set(pause_) && !stopped()) {
    bool again = false;
    for (DestinationWriter& d : dests_) {
      // Passes over destinations that are closed, finished or drained. After 3 chunks a drained
      // writer has written 4, the creation and three appends; at 3 one chunk is still outstanding.
      if (!d.queue || d.has_result() || d.progress->written.load() > d.chunks_sent) continue;
      // A writer that failed would never reach that count, so its result is picked up here
      // instead.
      if (poll(d)) continue;
      if (d.watch.stalled(d.progress->written.load())) {
        declare_stalled(d, "writing");
        continue;
      }
      // Waits on the first destination that lags, then checks the whole list again from the start.
      std::this_thread::sleep_for(kPollStep);
      again = true;
      break;
    }
    if (!again) break;
  }
  wait_while_paused(
      pause_, stop_, [this](Phase ph) { report(ph, 0); }, Phase::kCopying);
  // The stall timers start afresh after a pause.
  for (DestinationWriter& d : dests_) d.watch.restart();
}

bool Engine::collect_results() {
  // All queues are closed before the first wait, so the drives flush side by side and not one
  // after another.
  for (DestinationWriter& d : dests_) d.close_queue();
  for (DestinationWriter& d : dests_) {
    while (!d.has_result()) {
      WriterResult r;
      auto got = d.results.recv_for(kPollStep, &r);
      if (got == ResultChannel::Got::kValue) {
        d.result = std::move(r);
        break;
      }
      if (got == ResultChannel::Got::kClosed) {
        d.result = WriterResult(writer_ended());
        break;
      }
      // The count stands still during the final flush, so the stall time-out has to be longer than
      // a healthy flush takes.
      if (d.watch.stalled(d.progress->written.load())) {
        declare_stalled(d, "finishing the copy");
        break;
      }
      // Checked after the channel, so a result that is already there is taken before the stop is
      // obeyed.
      if (stopped()) return false;
    }
  }
  return true;
}

Error Engine::offload_stopped(std::vector<std::size_t> hung) {
  // The list travels in the error's payload, where hung_in_error finds it.
  Error e = Error::interrupted("offload stopped");
  e.payload = Stopped{std::move(hung)};
  return e;
}

// Winds down the writers after a source error or a stop. Whoever has not answered within the grace
// time is listed as hung and its thread abandoned.
Error Engine::stop_procedure(Error e) {
  for (DestinationWriter& d : dests_) {
    d.close_queue();
    d.progress->stop.store(true);
  }
  // One second for all destinations together, not for each.
  const auto deadline = Clock::now() + std::chrono::seconds(1);
  for (;;) {
    bool all = true;
    for (DestinationWriter& d : dests_) {
      if (d.hung || d.has_result()) continue;
      if (!poll(d)) all = false;
    }
    if (all || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPollStep);
  }
  std::vector<std::size_t> hung;
  for (std::size_t i = 0; i < dests_.size(); ++i) {
    DestinationWriter& d = dests_[i];
    // One last look, for a writer that answered just as the time ran out. Destinations already
    // declared stalled are listed as well.
    if (d.hung || (!d.has_result() && !poll(d))) {
      hung.push_back(i);
      d.threads->writer.abandon();  // still inside a call: the next file gets a fresh thread
    }
  }
  // A source error goes back as it came, without the list; only a stop carries it.
  if (e.kind != ErrorKind::kInterrupted) return e;
  return offload_stopped(std::move(hung));
}

Result<std::vector<CopyOutcome>> Engine::verify(
    const std::vector<std::filesystem::path>& destinations, const Hash128& source_hash,
    bool source_changed, const platform::FileState* source) {
  std::vector<CopyOutcome> outcomes;
  auto hung_list = [&](std::optional<std::size_t> also) {
    std::vector<std::size_t> hung;
    for (std::size_t j = 0; j < dests_.size(); ++j) {
      // outcomes has entries only for the destinations handled so far, so j is checked against its
      // size first.
      bool stalled_outcome = j < outcomes.size() && outcomes[j].failure == CopyFailure::kStalled;
      if (dests_[j].hung || stalled_outcome) hung.push_back(j);
    }
    if (also) hung.push_back(*also);
    return hung;
  };
  for (std::size_t i = 0; i < dests_.size(); ++i) {
    DestinationWriter& d = dests_[i];
    if (is_set(pause_)) {
      wait_while_paused(
          pause_, stop_, [this](Phase ph) { report(ph, 0); }, Phase::kVerifying);
    }
    // Looked at after the pause, since a stop can end the wait.
    if (stopped()) return fail(offload_stopped(hung_list(std::nullopt)));

    CopyOutcome out;
    out.path = destinations[i];
    auto failed = [&](CopyFailure kind, std::string text,
                      std::optional<Obstacle> obstacle = std::nullopt) {
      out.failure = kind;
      out.error = std::move(text);
      out.obstacle = std::move(obstacle);
    };
    if (!d.result) {
      // collect_results leaves a result for each destination before this runs; an absent one must
      // still not pass as success.
      failed(CopyFailure::kWrite, "write failed: no result");
    } else if (*d.result) {
      // The inner optional holds a failure: the copy was never completed, so it is not read back.
      failed((*d.result)->kind, std::move((*d.result)->text), (*d.result)->stood());
    } else if (source_changed) {
      // No read-back can make such a copy the source's.
      failed(CopyFailure::kSourceChanged, kSourceChangedText);
    } else {
      // Uses the destination's own reader thread and medium. The source's state goes along so that
      // a path leading back to the source is not taken for a copy.
      auto rb = verify::read_back_watched(destinations[i], stop_, pause_, env_.stall_timeout,
                                          Phase::kVerifying, progress_, env_.fs, &d.threads->reader,
                                          source, reach_medium(d.threads->medium));
      using Kind = verify::ReadBackOutcome::Kind;
      switch (rb.kind) {
        case Kind::kHashed:
          // Set whether or not the hashes agree, as it describes the read and not the result.
          out.read_back_cached = !rb.cache_bypassed;
          if (rb.hash == source_hash) {
            out.verified = true;
          } else {
            failed(CopyFailure::kMismatch, "verify mismatch");
          }
          break;
        case Kind::kFailed:
          if (platform::met_link_or_mount(rb.error)) {
            // Passed on without the "verify read failed" prefix, since the obstacle beside it is
            // worded elsewhere.
            failed(CopyFailure::kNotBeneath, rb.error.text, rb.error.obstacle);
          } else {
            failed(rb.error.kind == ErrorKind::kUnexpectedEof ? CopyFailure::kShortRead
                   : verify::is_original(rb.error)            ? CopyFailure::kOriginal
                                                              : CopyFailure::kReadBack,
                   "verify read failed: " + rb.error.text);
          }
          break;
        case Kind::kStalled:
          failed(CopyFailure::kStalled, stall_text(env_.stall_timeout, "reading the copy back"));
          break;
        case Kind::kStopped: {
          // The destination being read back ends the list.
          return fail(offload_stopped(hung_list(i)));
        }
      }
    }
    // Exactly one entry per destination, failed or not, which keeps outcomes[i] in step with
    // destinations[i].
    outcomes.push_back(std::move(out));
  }
  return outcomes;
}

Result<CopyResult> Engine::run(const std::filesystem::path& source,
                               const std::vector<std::filesystem::path>& destinations) {
  if (destinations.empty()) return fail(Error::invalid_input("no destinations given"));
  // The writers run before the source is opened, so each early return from here until their
  // results are in has to go through stop_procedure.
  start_writers(destinations);

  auto src = env_.fs->open_read(source);
  if (!src) return fail(stop_procedure(std::move(src.error())));
  // Taken before the first read, so a change at any point of the copy shows against it.
  const auto at_start = (*src)->state();

  Xxh3Stream hasher;
  std::uint64_t total = 0;
  for (;;) {
    if (is_set(pause_)) pause_step();
    if (stopped()) return fail(stop_procedure(Error::interrupted("offload stopped")));
    // A new buffer each round, as writers may still hold the earlier ones. A slow destination can
    // keep four queued and one being written while the next is sent: 6 × 8 MiB = 48 MiB.
    auto buf = std::make_shared<ChunkBuf>();
    if (buf->data == nullptr) return fail(stop_procedure(Error::system(ENOMEM)));
    auto n = (*src)->read(buf->data, kChunkSize);
    if (!n) return fail(stop_procedure(std::move(n.error())));
    // A read of 0 bytes is the end of the source; an empty file ends here at once and its copies
    // are only created and flushed.
    if (*n == 0) break;
    report(Phase::kCopying, *n);
    buf->len = *n;
    hasher.update(buf->data, buf->len);
    total += buf->len;
    // From here the bytes are const and shared by the queues; buf is null afterwards, so length
    // and hash had to be done before.
    Chunk chunk = std::move(buf);
    // The source is read to its end even when no destination is left open.
    for (DestinationWriter& d : dests_) {
      if (!d.queue) continue;
      if (!send_chunk(d, chunk)) {
        return fail(stop_procedure(Error::interrupted("offload stopped")));
      }
    }
  }
  const Hash128 source_hash = hasher.digest();
  // Once per file, never per chunk: the open file and the name, against the state at the open.
  bool changed = !at_start || total != at_start->size;
  if (!changed) {
    // The open file shows edits to what was read; the name shows a different file put in its
    // place, which the open one would not reveal.
    auto at_end = (*src)->state();
    auto named = env_.fs->state_of(source);
    const bool kept = keeps_identity(source, at_start->device);
    changed = !at_end || !platform::same_file_state(*at_start, *at_end, kept) || !named ||
              !platform::same_file_state(*at_start, *named, kept);
  }
  // Releases the file inside the Result, so the source is not held open during the flushes and
  // read-backs.
  src->reset();

  // Comes before verify so that no copy is read back while its writer is still writing or
  // flushing.
  if (!collect_results()) return fail(stop_procedure(Error::interrupted("offload stopped")));

  auto outcomes = verify(destinations, source_hash, changed, at_start ? &*at_start : nullptr);
  if (!outcomes) return fail(std::move(outcomes.error()));

  CopyResult result;
  result.source = source;
  result.hash = source_hash;
  result.bytes = total;
  result.outcomes = std::move(*outcomes);
  if (at_start) result.source_state = *at_start;
  result.source_changed = changed;
  auto verified = std::count_if(result.outcomes.begin(), result.outcomes.end(),
                                [](const CopyOutcome& o) { return o.verified; });
  // Three verified copies give min(3, 2) = 2, the same class as two.
  result.verified_class = static_cast<std::uint8_t>(std::min<std::ptrdiff_t>(verified, 2));
  return result;
}

}  // namespace

CopyEngine::Threads& CopyEngine::threads(std::size_t slot) {
  // Slot 3 in a list of one grows it to four. Growing may move the elements, so references and
  // pointers taken earlier are then invalid.
  if (slot >= slots_.size()) slots_.resize(slot + 1);
  return slots_[slot];
}

Result<CopyResult> CopyEngine::copy(const std::filesystem::path& source,
                                    const std::vector<std::filesystem::path>& destinations,
                                    const EngineProgress& progress, const StopFlag& stop,
                                    const PauseFlag& pause, const std::vector<std::size_t>& slots) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    // Places past the end of slots fall back to their own index: three destinations with slots {4}
    // use 4, 1 and 2.
    at.push_back(i < slots.size() ? slots[i] : i);
    threads(at.back());  // every slot made before any is pointed at
  }
  std::vector<Threads*> threads_of;
  for (std::size_t slot : at) threads_of.push_back(&slots_[slot]);
  Engine engine(progress, stop, pause, env_, std::move(threads_of), identity_kept_);
  return engine.run(source, destinations);
}

verify::ReadBackOutcome CopyEngine::read_back(std::size_t slot, const std::filesystem::path& path,
                                              const StopFlag& stop, const PauseFlag& pause,
                                              Phase phase, const EngineProgress& progress,
                                              const platform::FileState* original) {
  Threads& t = threads(slot);
  return verify::read_back_watched(path, stop, pause, env_.stall_timeout, phase, progress, env_.fs,
                                   &t.reader, original, reach_medium(t.medium));
}

void CopyEngine::read_back_from(std::size_t slot, ReadBackMedium medium) {
  // Makes the slot if need be, so it can be called before the first copy. Abandoning a thread
  // leaves the medium as set.
  threads(slot).medium = std::move(medium);
}

Result<CopyResult> copy_file_to_all(const std::filesystem::path& source,
                                    const std::vector<std::filesystem::path>& destinations,
                                    const EngineProgress& progress, const StopFlag& stop,
                                    const PauseFlag& pause, const EngineEnv& env) {
  // The temporary engine starts with no slots, so each destination gets its own by position.
  return CopyEngine(env).copy(source, destinations, progress, stop, pause);
}

CopyFailure creation_failure(int os_code) {
  // Tested first, so lack of space has the same kind here as in a failed write.
  if (is_full(os_code)) return CopyFailure::kFull;
  if (os_code == ELOOP || os_code == EXDEV) return CopyFailure::kNotBeneath;
  return os_code == ENAMETOOLONG ? CopyFailure::kTooLong : CopyFailure::kOpen;
}

std::vector<std::size_t> hung_in_error(const Error& error) {
  // The pointer form of any_cast gives null for an empty or different payload where the reference
  // form would throw, so any error may be passed in.
  if (const auto* s = std::any_cast<Stopped>(&error.payload)) return s->hung;
  return {};
}

}  // namespace kivo::offload

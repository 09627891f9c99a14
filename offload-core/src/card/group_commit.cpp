/*
 * Gathers finished copies per destination and makes them durable in groups. add puts a copy in its
 * lane's pending list, start hands each list as a Flight to the lane's own thread, which flushes
 * the folders and then appends the journal lines, and wait sorts the copies into durable and
 * failed. start and recheck both call wait first, so a lane has at most one flight. A job owns or
 * shares all it uses, because one abandoned as stalled may still be running after its flight is
 * gone.
 */
#include "card/group_commit.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/channel.h"
#include "base/run_switches.h"
#include "card/obstacles.h"
#include "platform/beneath.h"

namespace kivo::card {

using Clock = std::chrono::steady_clock;
// Per copy: durable; and what stood in the way of a folder's flush or of the journal, if
// anything did.
struct Flushed {
  // One entry for each copy of the group, in the same order.
  std::vector<bool> durable;
  std::optional<Error> in_the_way;
};
using Answer = OneShot<Flushed>;

// The waiting side's part of a posted job. The job has its own list of copies and shares only the
// step counter.
struct GroupCommit::Flight {
  Answer::Receiver answer;
  std::shared_ptr<std::atomic<std::uint64_t>> steps;  // flushes done, for the stall watch
  std::vector<PendingCopy> copies;
};

namespace {

// Keeps the first error of these kinds; other errors show only as copies that are not durable.
void note_in_the_way(Flushed& out, Error e) {
  if (!out.in_the_way && (platform::met_link_or_mount(e) || platform::moved_away(e))) {
    out.in_the_way = with_error_text(std::move(e));
  }
}

// Flushes each folder of the copies once, in the order met (with `sync` false only looks it up
// again); `durable` says which copies lie in one that passed. A folder moved, or swapped for a
// link, since copies were filed in it fails.
Flushed flush_folders(platform::FileSystem& fs, const std::vector<PendingCopy>& copies,
                      std::atomic<std::uint64_t>& steps, bool sync = true) {
  std::unordered_map<std::string, bool> flushed;
  Flushed out;
  out.durable.reserve(copies.size());
  for (const auto& c : copies) {
    // Only the first copy met in a folder triggers the flush, and later ones reuse its result:
    // copies in A, B, A cost two flushes, and if A fails the answer is false, true, false.
    auto [it, first] = flushed.try_emplace(c.folder.native(), true);
    if (first) {
      if (Status s = sync ? fs.sync_folder(c.folder) : fs.folder_in_place(c.folder); !s) {
        it->second = false;
        note_in_the_way(out, std::move(s.error()));
      }
      // Counted on failure too: the stall watch asks whether the job moves on, not whether it
      // succeeds.
      steps.fetch_add(1);
    }
    out.durable.push_back(it->second);
  }
  return out;
}

// Runs on the destination's own thread; touches only what it share-owns.
Flushed flush_group(platform::FileSystem& fs, const std::filesystem::path& journal,
                    const std::vector<PendingCopy>& copies, std::atomic<std::uint64_t>& steps) {
  // The names first: a durable line must never speak of a rename the disk could still lose.
  Flushed out = flush_folders(fs, copies, steps);
  std::vector<journal::JournalRecord> lines;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    // A copy whose folder failed gets no journal line, so the journal does not claim it.
    if (out.durable[i]) lines.push_back(copies[i].line);
  }
  if (Status s = journal::append_journal_lines(journal, lines, fs); !s) {
    // Without the journal lines no copy counts as durable, even where its folder was flushed.
    out.durable.assign(copies.size(), false);
    note_in_the_way(out, std::move(s.error()));
  }
  steps.fetch_add(1);
  return out;
}

}  // namespace

GroupCommit::GroupCommit(std::size_t destinations, std::shared_ptr<platform::FileSystem> fs,
                         std::chrono::nanoseconds stall_timeout)
    : fs_(std::move(fs)), stall_timeout_(stall_timeout), lanes_(destinations) {}

void GroupCommit::add(std::size_t destination, PendingCopy copy) {
  Lane& d = lanes_[destination];
  // The age of a group runs from its oldest copy; later ones do not restart it.
  if (d.pending.empty()) d.oldest = Clock::now();
  d.pending.push_back(std::move(copy));
}

// A destination's first group is due as soon as it has one copy, later ones by size or age. One
// due lane is enough, and start then sends the pending copies of all lanes.
bool GroupCommit::due() const {
  const auto now = Clock::now();
  return std::any_of(lanes_.begin(), lanes_.end(), [&](const Lane& d) {
    return !d.pending.empty() &&
           (!d.flushed_once || d.pending.size() >= kGroupFiles || now - d.oldest >= kGroupAge);
  });
}

// The ends returned are mostly those of groups sent by an earlier call; a group sent now is
// normally reported by the next start, recheck or wait.
std::vector<GroupEnd> GroupCommit::start(const std::vector<const journal::Journal*>& journals) {
  std::vector<GroupEnd> ends = wait();
  bool first = false;
  for (std::size_t i = 0; i < lanes_.size(); ++i) {
    Lane& d = lanes_[i];
    if (d.pending.empty()) continue;
    auto flight = std::make_shared<Flight>();
    flight->copies = std::exchange(d.pending, {});
    flight->steps = std::make_shared<std::atomic<std::uint64_t>>(0);
    const journal::Journal* j = i < journals.size() ? journals[i] : nullptr;
    auto [tx, rx] = Answer::make();
    flight->answer = std::move(rx);
    bool posted = false;
    if (j != nullptr) {
      // The list is copied into the job because wait moves the copies out of the flight, possibly
      // while a stalled job still reads them.
      auto job = [fs = fs_, path = j->path, copies = flight->copies, steps = flight->steps,
                  tx = std::make_shared<Answer::Sender>(std::move(tx))] {
        tx->send(flush_group(*fs, path, copies, *steps));
      };
      posted = d.thread.post(std::move(job));
    }
    if (!posted) {
      // With no journal, or a thread that takes no job, the copies are reported as failed at once
      // and no flight is left behind.
      ends.push_back({i, {}, std::move(flight->copies), false, std::nullopt});
      continue;
    }
    first |= !d.flushed_once;
    d.flushed_once = true;
    d.flight = std::move(flight);
  }
  // A lane's first group is waited for here, so its outcome comes back from this very call. The
  // wait covers the flights of the other lanes too.
  if (first) {
    auto now = wait();
    ends.insert(ends.end(), std::make_move_iterator(now.begin()),
                std::make_move_iterator(now.end()));
  }
  return ends;
}

// Looks the folders up again without flushing them or touching the journal; durable in these ends
// means that the copy's folder is still in place. Pending copies stay where they are.
std::vector<GroupEnd> GroupCommit::recheck(std::vector<std::vector<PendingCopy>> copies) {
  std::vector<GroupEnd> ends = wait();
  for (std::size_t i = 0; i < lanes_.size() && i < copies.size(); ++i) {
    if (copies[i].empty()) continue;
    Lane& d = lanes_[i];
    auto flight = std::make_shared<Flight>();
    flight->copies = std::move(copies[i]);
    flight->steps = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto [tx, rx] = Answer::make();
    flight->answer = std::move(rx);
    auto job = [fs = fs_, copies = flight->copies, steps = flight->steps,
                tx = std::make_shared<Answer::Sender>(std::move(tx))] {
      tx->send(flush_folders(*fs, copies, *steps, false));
    };
    if (!d.thread.post(std::move(job))) {
      ends.push_back({i, {}, std::move(flight->copies), false, std::nullopt});
      continue;
    }
    d.flight = std::move(flight);
  }
  auto now = wait();
  ends.insert(ends.end(), std::make_move_iterator(now.begin()), std::make_move_iterator(now.end()));
  return ends;
}

std::vector<GroupEnd> GroupCommit::wait() {
  std::vector<GroupEnd> ends;
  for (std::size_t i = 0; i < lanes_.size(); ++i) {
    Lane& d = lanes_[i];
    if (!d.flight) continue;
    // Taken out of the lane at once, so the lane is free for its next flight however this one
    // ends.
    std::shared_ptr<Flight> flight = std::exchange(d.flight, nullptr);
    // Lanes are waited for in turn, and each watch starts only when its lane's turn comes.
    StallWatch watch(stall_timeout_);
    GroupEnd end{i, {}, {}, false, std::nullopt};
    for (;;) {
      Flushed flushed;
      auto got = flight->answer.recv_for(kPollStep, &flushed);
      std::vector<bool>& durable = flushed.durable;
      end.in_the_way = std::move(flushed.in_the_way);
      // A slow disk is not a stalled one: as long as the step count keeps rising, the wait goes
      // on.
      if (got == Answer::Got::kTimeout && !watch.stalled(flight->steps->load())) continue;
      if (got == Answer::Got::kTimeout) {
        d.thread.abandon();  // still inside a flush: never waited for again
        // No answer came, so all copies of the flight end up in failed, though the abandoned job
        // may yet finish some of them.
        end.stalled = true;
      }
      durable.resize(flight->copies.size(), false);  // closed without an answer: none is
      for (std::size_t k = 0; k < durable.size(); ++k) {
        (durable[k] ? end.durable : end.failed).push_back(std::move(flight->copies[k]));
      }
      break;
    }
    ends.push_back(std::move(end));
  }
  return ends;
}

}  // namespace kivo::card

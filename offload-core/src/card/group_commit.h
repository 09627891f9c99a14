// The journal lines of verified copies and the folder flushes after their renames, made durable
// a group at a time: per destination one flush of each folder a copy was renamed in (the first
// time also of each folder above it, up to the destination folder, that no flush has yet put on
// the disk in this run), then one append of every line with one flush, the destinations on
// threads of their own and in parallel. A copy counts as verified only once its group is on the
// disk; a crash before loses no claim, only the copies the next run reads back again (a file under
// its final name with no journal line is taken only when its bytes match the card's).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/worker.h"
#include "journal/journal.h"
#include "platform/file_system.h"

namespace kivo::card {

// A group is due once a destination holds this many copies, or its oldest copy waited this
// long: a crash costs at most that much reading back, and the flushes a few per group.
inline constexpr std::size_t kGroupFiles = 64;
inline constexpr auto kGroupAge = std::chrono::milliseconds(100);

struct PendingCopy {
  std::size_t record = 0;        // index of the card file's record in the run
  journal::JournalRecord line;   // its journal line
  std::filesystem::path folder;  // where its copy was renamed
};

// How one destination's group ended: the copies whose name and line are on the disk, and the
// others (a folder that could not be flushed costs only the copies renamed in it).
struct GroupEnd {
  std::size_t destination = 0;
  std::vector<PendingCopy> durable, failed;
  bool stalled = false;  // the flush stopped moving: every copy of the group failed
  // What stood in the way of the journal (a link, a folder, a file with other names at its
  // name: every copy of the group failed), or of the flush of a folder copies were renamed in
  // (a link or a mount point on its way, or the folder moved away: its copies failed).
  std::optional<Error> in_the_way;
};

class GroupCommit {
 public:
  GroupCommit(std::size_t destinations, std::shared_ptr<platform::FileSystem> fs,
              std::chrono::nanoseconds stall_timeout);

  void add(std::size_t destination, PendingCopy copy);
  // A destination holds a full group, one that waited long enough, or its first copies (so a
  // crash early in a run leaves a journal the next run knows its card folder by).
  bool due() const;
  // Starts the flush of every destination's group on its own thread. `journals[d]` is where its
  // lines go; a destination without one (left the run) has nothing flushed, and its copies end
  // failed. Waits first for the groups started before, and at once for a destination's first.
  // Answers the groups that ended.
  std::vector<GroupEnd> start(const std::vector<const journal::Journal*>& journals);
  // Waits for the groups started last. A flush that moves nothing for the stall time-out ends
  // stalled, and its thread is let go.
  std::vector<GroupEnd> wait();
  // Looks up again, on each destination's own thread and as a flush does (folder_in_place, no
  // flush and no line appended), every folder the copies of `copies[d]` lie in: the copies of a
  // folder that no longer lies at its path end failed, and all of them when the look stalls.
  // Waits for groups still in flight first, and answers theirs as well.
  std::vector<GroupEnd> recheck(std::vector<std::vector<PendingCopy>> copies);

 private:
  struct Flight;
  // One destination's copies and the thread its flushes run on.
  struct Lane {
    std::vector<PendingCopy> pending;
    std::chrono::steady_clock::time_point oldest;
    std::shared_ptr<Flight> flight;  // started, not yet waited for
    bool flushed_once = false;
    Worker thread;
  };
  std::shared_ptr<platform::FileSystem> fs_;
  std::chrono::nanoseconds stall_timeout_;
  std::vector<Lane> lanes_;
};

}  // namespace kivo::card

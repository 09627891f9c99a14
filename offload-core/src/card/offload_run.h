// The state one offload run carries from its preparation through the file loop to its end.
// Internal to the offload routine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "card/destination.h"
#include "card/group_commit.h"
#include "card/offload.h"
#include "card/walk.h"
#include "clips/copy_plan.h"
#include "journal/journal.h"
#include "platform/file_ops.h"
#include "platform/file_system.h"

namespace kivo::card {

struct RunState {
  std::filesystem::path source;
  std::vector<Destination> dests;  // in the order given
  const OffloadSettings* settings = nullptr;
  const StopFlag* stop = nullptr;
  const PauseFlag* pause = nullptr;
  const OffloadEnv* env = nullptr;

  std::vector<CardFile> files;
  WalkNotes walk_notes;  // what the walk met besides the files
  std::optional<clips::CopyPlan> plan;
  std::uint64_t filtered = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t listed_zero = 0;
  std::vector<std::optional<std::uint64_t>> listed_sizes;  // per file, read before copying
  std::optional<std::uint64_t> card_serial;
  std::optional<std::string> fingerprint;  // the card's, when it has no serial
  // The storage key of the card root (of its folder held for the first checks), and whether it
  // is removable media: a copy on that drive goes when the card is formatted.
  std::string card_key;
  bool card_removable = false;
  std::filesystem::path card_folder;
  std::vector<std::string> warnings;
  // What stood in the way of each destination skipped for it (a link, a mount point, a folder or
  // a file the run may not change, or no room), so a run left without one says so.
  std::vector<std::string> blocked;
  // The same-drive warnings of two destinations, by their place in `warnings`, each with what it
  // says instead when the card ends verified (a copy elsewhere made it safe).
  std::vector<std::pair<std::size_t, std::string>> same_drive_when_verified;
  std::vector<std::string> claimed;

  // The file loop's.
  std::unique_ptr<offload::CopyEngine> engine;  // its threads live for the run
  std::unique_ptr<GroupCommit> groups;          // journal lines and folder flushes to come
  RunProgress progress;
  std::vector<proof::FileRecord> records;
  // Per card file: its state when the copies it counts were made (the fresh copy's source at
  // its open, or the card file an earlier run's journaled copies were confirmed against).
  std::vector<std::optional<platform::FileState>> copied_from;
  std::uint64_t processed = 0;
  std::uint64_t checked = 0;
  std::uint64_t changed = 0;
  std::uint64_t size_mismatches = 0;
  // Card files that changed while they were copied: copied again once they held still, or not.
  std::uint64_t recopied_settled = 0;
  std::optional<std::string> first_settled;
  std::vector<std::string> zero_byte_camera_files;
  // Each file's destination path in lower case, to its place in `files`: built at the first
  // copy whose name was taken, to tell whether another card file of the run took it.
  std::optional<std::unordered_multimap<std::string, std::size_t>> case_folded;
  // The records counted into the progress's verified files so far, and the destinations they
  // were counted against; `withdrawn`: a copy of a counted record stopped counting since.
  struct VerifiedCount {
    std::size_t counted = 0;
    std::uint64_t files = 0;
    std::vector<bool> against;
    bool withdrawn = false;
  } verified_count;

  std::size_t count() const { return dests.size(); }
  // The destinations' paths, as given.
  std::vector<std::filesystem::path> paths() const {
    std::vector<std::filesystem::path> out;
    for (const Destination& d : dests) out.push_back(d.path);
    return out;
  }
  // The run's file system: the one it was given, and from the destinations' preparation on its
  // view below the destination folders, each held by its handle: nothing the run makes, writes
  // or reads back there follows a link or crosses a mount point below the folder chosen.
  std::shared_ptr<platform::FileSystem> disk;
  // Every create, rename, removal, flush, write and read-back of the run goes through it.
  platform::FileSystem& files_on_disk() const { return *disk; }
  bool in_run(std::size_t d) const { return dests[d].usable && !dests[d].tally.dropped; }
  // The path below the card folder where a card file is filed.
  std::filesystem::path destination_path(const CardFile& f) const;
  // Takes the destination out of the run, for `why` (not kThere); removes the in-flight partial
  // copy only when it lies on another device than the one prepared: this run wrote it under the
  // changed identity.
  void drop_disconnected(std::size_t d, Presence why, std::optional<std::string> at,
                         const std::filesystem::path* partial);
};

// The three stages; each returns an error that ends the run.
Status prepare_run(RunState& run, const std::unordered_set<std::string>& known);
Status copy_files(RunState& run);
CardOutcome finish_run(RunState& run);

// Every folder the verified copies lie in on each destination in the run, looked up again from
// its held folder as the group flush does: the copies of one that no longer lies at its path
// are verified there no more, with the flush's failure. Answers, per destination, whether a
// copy was withdrawn.
std::vector<bool> recheck_filed_folders(RunState& run);

// Sets the progress's verified files: the records verified on every destination still in the
// run, counted anew only after a destination left or a copy was withdrawn.
void count_verified(RunState& run);

// What the operator can do about a card file or folder that could not be read, by its errno.
const char* unreadable_advice(int os_code);

// Gives a finished copy the card file's last-write time; failures are ignored.
void set_copy_times(platform::FileSystem& files, const std::filesystem::path& path,
                    const FileTime& time);

}  // namespace kivo::card

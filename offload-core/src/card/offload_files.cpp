// The offload's file loop: each card file made present and verified on every destination in
// the run, by reading back what an earlier run journaled or by a fresh copy.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/text.h"
#include "base/unicode.h"
#include "card/group_commit.h"
#include "card/name_checks.h"
#include "card/obstacles.h"
#include "card/offload_run.h"
#include "card/partial.h"
#include "platform/background_delete.h"
#include "platform/device_cache.h"
#include "platform/file_ops.h"
#include "platform/file_system.h"
#include "platform/handle_place.h"
#include "verify/read_back.h"
#include "volume/locate.h"

namespace kivo::card {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStoppedBetweenFiles =
    "offload stopped - files already verified stay verified; run the same card again to "
    "finish the rest";
constexpr const char* kStoppedInFlight =
    "offload stopped - the in-flight file's partial copies were removed; files already "
    "verified stay verified; run the same card again to finish the rest";

Status stopped(const char* text) { return fail(Error::interrupted(text)); }

void remove_quietly(platform::FileSystem& files, const fs::path& p) { (void)files.remove(p); }

// A failed or interrupted copy never takes an older copy of the same name with it: that file
// may be the only good backup of a card file that can no longer be read. `twin`: the card file
// whose copy holds the name there.
void drop_partial(RunState& run, std::size_t d, const fs::path& partial, const fs::path& target,
                  const std::string& card_path, const std::optional<std::string>& twin = {},
                  bool in_the_way = false) {
  remove_quietly(run.files_on_disk(), partial);
  if (in_the_way) return;  // no older copy: the failure line says what stands at the name
  if (twin) {
    run.warnings.push_back(mark_name(card_path) + " was not copied to '" +
                           mark_path(run.dests[d].path) + "': the card also holds " +
                           mark_name(*twin) +
                           ", whose name differs only in letter case, and that drive takes the "
                           "two names for one, so the file there under that name is the verified "
                           "copy of " +
                           mark_name(*twin));
    return;
  }
  if (!run.files_on_disk().exists(target).value_or(false)) return;
  // Only a copy the destination's journal speaks for is an older copy: anything else at the
  // name was put there by something else.
  if (run.dests[d].journal && journal::journal_entry(*run.dests[d].journal, card_path)) {
    run.warnings.push_back("an older copy of " + mark_name(card_path) + " was kept on '" +
                           mark_path(run.dests[d].path) +
                           "': this run could not replace it, so it does not count as verified "
                           "there");
    return;
  }
  run.warnings.push_back("a file Kivo has no record of stands where the copy of " +
                         mark_name(card_path) + " goes on '" + mark_path(run.dests[d].path) +
                         "' and was kept: this run could not replace it, so " +
                         mark_name(card_path) + " does not count as verified there");
}

void note_failure(DestinationTally& t, const FailureExplanation& why, const std::string& card_path,
                  std::optional<std::string> cause = std::nullopt) {
  ++t.failed;
  if (t.headline) return;
  t.headline = why.headline;
  t.headline_one = why.headline_one;
  t.cause = cause ? std::move(*cause) : why.explanation;
  t.example = card_path;
}

// What stood in the way of a copy, named by the error that met it.
void note_in_the_way(DestinationTally& t, const Error& e, const std::string& card_path) {
  FailureExplanation why = failure_explanation(offload::CopyFailure::kNotBeneath);
  note_failure(
      t, why, card_path,
      error_text(e) + (platform::met_mount_point(e)
                           ? ". Unmount it there, or choose another destination folder, then "
                             "run the card again"
                           : ". Remove it there, or choose another destination folder, then run "
                             "the card again"));
}

// What the engine says stood in the way of a copy, as an error to word.
Error engine_error(const offload::CopyOutcome& out) {
  Error e = Error::other(out.error.value_or(""));
  e.obstacle = out.obstacle;
  return e;
}

using Kind = verify::ReadBackOutcome::Kind;

// A partial copy whose writer may still hang in the kernel is deleted off this thread.
void remove_partial(const RunState& run, const fs::path& partial, bool hung) {
  if (hung) {
    platform::delete_in_background(run.disk, {partial});
  } else {
    remove_quietly(run.files_on_disk(), partial);
  }
}

// A destination that stopped responding leaves the run at this file.
void drop_stalled(RunState& run, std::size_t d, const std::string& card_path,
                  const fs::path& partial) {
  DestinationTally& tally = run.dests[d].tally;
  tally.dropped = true;
  tally.stalled_at = card_path;
  platform::delete_in_background(run.disk, {partial});
}

// Reads a copy on destination d back on that destination's read-back thread. One that is the card
// file itself (`card_file`, a hard link to it) is no copy of it.
verify::ReadBackOutcome read_copy(const RunState& run, std::size_t d, const fs::path& target,
                                  const platform::FileState* card_file = nullptr) {
  return run.engine->read_back(
      d, target, *run.stop, *run.pause, Phase::kChecking,
      [&](Phase ph, std::uint64_t b) { check_pause_sink(run.progress, ph, b); }, card_file);
}

// Media only files clips flat, and a clip's name there can change between runs (a same-named
// clip before it left the card): the file under its name now may be another clip's copy,
// perhaps the only one left. A journaled file replaces it only when it is not.
bool may_replace(const RunState& run, std::size_t d, const std::string& card_path,
                 const fs::path& target) {
  const journal::Journal& j = *run.dests[d].journal;
  if (!run.plan) return true;  // the copy's name is the card path, which the journal holds
  if (!run.files_on_disk().exists(target).value_or(false)) return true;
  auto rb = read_copy(run, d, target);
  if (rb.kind == Kind::kFailed) return true;   // unreadable: no copy worth keeping
  if (rb.kind != Kind::kHashed) return false;  // stopped or stalled: leave it be
  auto own = journal::journal_entry(j, card_path);
  if (own && own->hash == rb.hash) return true;
  return std::none_of(j.entries.begin(), j.entries.end(), [&](const auto& e) {
    return e.first != card_path && e.second.hash == rb.hash;
  });
}

constexpr const char* kChangedHeadline = "changed on the card while they were being copied";
constexpr const char* kChangedHeadlineOne = "changed on the card while it was being copied";
constexpr const char* kChangedCause =
    "something was writing to the card during the copy, a camera still recording or another "
    "program";
constexpr const char* kChangedWarning =
    " changed on the card while it was being copied - it was not verified; copy it again when "
    "nothing is writing to the card";

// Where each queued destination's copy of one file goes, its folders made.
struct Staged {
  std::vector<fs::path> targets, partials;
  std::vector<std::optional<Error>> folder_errors;  // the folders could not be made
};

// Makes the target folders of the queued destinations, dropping from the run and the queue
// every destination whose card folder is no longer the one prepared: nothing more is made or
// written there, not even on the disk below a mount point that went away.
Staged stage(RunState& run, std::vector<std::size_t>& queue, const fs::path& dest_path,
             const std::string& card_path) {
  Staged out;
  std::vector<std::size_t> kept;
  for (std::size_t d : queue) {
    const Destination& dest = run.dests[d];
    auto made = run.files_on_disk().make_folders_below(dest.card_dir, dest.identity,
                                                       dest_path.parent_path());
    if (made && !*made) {
      // Its card folder is gone from its path, or another: kThere only where that changed back.
      Presence here = dest.still_there();
      run.drop_disconnected(d, here == Presence::kThere ? Presence::kFolderMoved : here, card_path,
                            nullptr);
      continue;
    }
    fs::path target = dest.card_dir / dest_path;
    fs::path partial = partial_name(target);
    if (run.files_on_disk().exists(partial).value_or(false)) {
      // Not this copy's to make, nor to remove: a card file's copy can hold the name
      // (A.MOV.kivo-partial beside A.MOV), or something that is no file of the run's.
      if (auto s = run.files_on_disk().may_change(partial);
          !s && platform::met_link_or_mount(s.error())) {
        note_in_the_way(run.dests[d].tally, s.error(), card_path);
        continue;
      }
      FailureExplanation why = failure_explanation(offload::CopyFailure::kNameTaken);
      note_failure(run.dests[d].tally, why, card_path);
      continue;
    }
    kept.push_back(d);
    out.targets.push_back(std::move(target));
    out.partials.push_back(std::move(partial));
    out.folder_errors.push_back(made ? std::nullopt : std::optional(made.error()));
  }
  queue = std::move(kept);
  return out;
}

// A destination that stalled or went away during this copy leaves the run here.
bool leaves_the_run(RunState& run, std::size_t d, const offload::CopyOutcome& out,
                    const fs::path& partial, const std::string& card_path) {
  if (out.failure == offload::CopyFailure::kStalled) {
    drop_stalled(run, d, card_path, partial);
    return true;
  }
  if (Presence here = run.dests[d].still_there(); here != Presence::kThere) {
    run.drop_disconnected(d, here, card_path, &partial);
    return true;
  }
  return false;
}

}  // namespace

void RunState::drop_disconnected(std::size_t d, Presence why, std::optional<std::string> at,
                                 const fs::path* partial) {
  DestinationTally& t = dests[d].tally;
  if (!t.disconnected) t.moved = why == Presence::kFolderMoved;
  t.dropped = true;
  t.disconnected = true;
  t.stalled_at = std::move(at);
  // Its copies went with the drive: the run can no longer say any of them is in place.
  for (auto& r : records) r.verified[d] = false;
  if (partial == nullptr) return;
  auto where = platform::folder_identity(*partial);
  if (where && where->device != dests[d].identity.device) remove_quietly(files_on_disk(), *partial);
}

void set_copy_times(platform::FileSystem& files, const fs::path& path, const FileTime& time) {
  if (time.secs < 0) return;  // before 1970: the copy keeps its own time
  (void)files.set_modified(path, time);
}

// One card file's turn in the loop: what each destination holds of it so far.
struct FileTurn {
  std::size_t index = 0;
  std::string card_path;
  fs::path source_path, dest_path;
  std::vector<bool> verified;
  std::vector<std::size_t> queue;  // destinations that need a fresh copy
  bool changed = false;
  std::optional<journal::JournalEntry> confirmed;
  // Per destination: the hash of the bytes its verified copy of this file holds.
  std::vector<Hash128> held;
  // The card file as it was when the journals were asked about it, taken before the first ask.
  std::optional<platform::FileState> seen;
  bool looked = false;
};

// Reads back the copies the journals hold of the file; every destination without a confirmed
// copy queues for a fresh one. False on a stop.
bool check_journaled(RunState& run, FileTurn& t) {
  const std::size_t n = run.count();
  for (std::size_t d = 0; d < n; ++d) {
    if (!run.in_run(d)) continue;
    const journal::Journal& j = *run.dests[d].journal;
    auto entry = journal::journal_entry(j, t.card_path);
    if (!entry) {
      t.queue.push_back(d);
      continue;
    }
    if (!t.looked) {
      t.looked = true;
      if (auto now = run.files_on_disk().state_of(t.source_path)) t.seen = *now;
    }
    if (!journal::journal_has_file(j, t.card_path, t.source_path)) {
      t.queue.push_back(d);
      t.changed = true;
      continue;
    }
    run.progress.send(Phase::kChecking);
    auto rb = read_copy(run, d, run.dests[d].card_dir / t.dest_path, t.seen ? &*t.seen : nullptr);
    switch (rb.kind) {
      case Kind::kHashed:
        if (rb.hash == entry->hash) {
          t.verified[d] = true;
          t.held[d] = entry->hash;
          if (!t.confirmed) t.confirmed = entry;
          if (!rb.cache_bypassed) run.dests[d].tally.read_back_cached = true;
        } else {
          t.queue.push_back(d);
        }
        break;
      case Kind::kFailed:
        // The card file itself (a hard link to it) stays: replacing it would change the card
        // file, and the fresh copy's filing says what stands at the name.
        t.queue.push_back(d);
        break;
      case Kind::kStalled:
        run.dests[d].tally.dropped = true;
        run.dests[d].tally.stalled_at = t.card_path;
        break;
      case Kind::kStopped:
        return false;
    }
  }
  // Journals that disagree on this file's bytes cannot all hold the card's, and only the card
  // can tell which: each of those destinations gets a fresh copy.
  bool disagree = false;
  for (std::size_t d = 0; d < n; ++d) disagree |= t.verified[d] && t.held[d] != t.confirmed->hash;
  if (disagree) {
    for (std::size_t d = 0; d < n; ++d) {
      if (t.verified[d]) t.queue.push_back(d);
    }
    std::fill(t.verified.begin(), t.verified.end(), false);
    std::sort(t.queue.begin(), t.queue.end());
    t.changed = true;
  }
  if (t.changed) ++run.changed;
  return true;
}

// A file no destination needs a fresh copy of: its record, from the confirmed copies.
void record_without_copy(RunState& run, const FileTurn& t) {
  const std::size_t n = run.count();
  proof::FileRecord rec{t.dest_path, {}, t.verified, 0, {}};
  auto meta = platform::stat_file(t.source_path);
  if (meta) rec.modified = meta->modified;
  std::size_t first = n;
  for (std::size_t d = 0; d < n && first == n; ++d) {
    if (t.verified[d]) first = d;
  }
  if (first < n) {
    rec.hash = t.confirmed->hash;
    rec.size = t.confirmed->size;
    if (auto copy = platform::stat_file(run.dests[first].card_dir / t.dest_path))
      rec.size = copy->size;
    run.progress.done_bytes += rec.size;
    run.records.push_back(std::move(rec));
    run.copied_from[t.index] = t.seen;
    run.progress.done_files = run.processed + 1;
    count_verified(run);
    run.progress.send(Phase::kChecking);
    ++run.checked;
  } else {
    rec.size = meta ? card_file_size(*meta) : 0;
    run.progress.done_bytes += rec.size;
    run.records.push_back(std::move(rec));
  }
}

// One fresh copy of a card file, over the passes it may take: what the card file was just
// before the copy, and what the passes so far found.
struct FreshCopy {
  platform::FileStat meta;    // the card file, looked at just before this pass
  std::uint64_t planned = 0;  // its size then
  std::uint64_t base = 0;     // done bytes at the start of the file
  bool restaged = false;      // a pass more for copies the first showed stale
  bool recopied = false;      // a pass more because the card file changed under the copy
  bool counted = false;       // the size mismatch and zero-byte lists hold the file
};

Result<FreshCopy> look_before_copy(RunState& run, const FileTurn& t) {
  auto meta = platform::stat_file(t.source_path);
  if (!meta) return fail(std::move(meta.error()));
  return FreshCopy{*meta, card_file_size(*meta), run.progress.done_bytes};
}

// One engine pass to the staged partial copies. A stop or a card read error removes them (a
// hung one off this thread) and ends the run.
Result<offload::CopyResult> run_engine(RunState& run, const FileTurn& t, const Staged& staged,
                                       std::uint64_t planned) {
  platform::FileSystem& files = run.files_on_disk();
  EngineProgressSink sink(run.progress, planned, t.queue.size());
  auto result = run.engine->copy(
      t.source_path, staged.partials, [&](Phase ph, std::uint64_t b) { sink(ph, b); }, *run.stop,
      *run.pause, t.queue);
  if (result) return result;
  if (result.error().kind == ErrorKind::kInterrupted) {
    auto hung = offload::hung_in_error(result.error());
    for (std::size_t i = 0; i < staged.partials.size(); ++i) {
      remove_partial(run, staged.partials[i], std::find(hung.begin(), hung.end(), i) != hung.end());
    }
    return fail(Error::interrupted(kStoppedInFlight));
  }
  for (const auto& p : staged.partials) remove_quietly(files, p);
  return fail(std::move(result.error()));
}

// The copies hold the bytes read, which are the card file's only when it held still from the
// look before the copy to the last chunk.
bool held_still(const offload::CopyResult& result, const FreshCopy& c) {
  const auto& at_open = result.source_state;
  return !result.source_changed && at_open.size == c.planned &&
         FileTime{at_open.modified_secs, at_open.modified_nanos} == c.meta.modified;
}

enum class Next { kAgain, kDone };

// The card file changed under the copy: its copies go, and every destination that held or was
// to get the file gets it once more. A second change fails the file there.
Result<Next> after_change(RunState& run, FileTurn& t, Staged& staged,
                          const offload::CopyResult& result, FreshCopy& c) {
  const std::size_t n = run.count();
  for (std::size_t i = 0; i < t.queue.size(); ++i) {
    const std::size_t d = t.queue[i];
    if (leaves_the_run(run, d, result.outcomes[i], staged.partials[i], t.card_path)) continue;
    remove_quietly(run.files_on_disk(), staged.partials[i]);
  }
  // Earlier copies confirmed for this file hold what the card file was, not what it is.
  std::vector<std::size_t> again;
  for (std::size_t d = 0; d < n; ++d) {
    if (!run.in_run(d)) continue;
    if (t.verified[d] || std::find(t.queue.begin(), t.queue.end(), d) != t.queue.end()) {
      again.push_back(d);
    }
  }
  std::fill(t.verified.begin(), t.verified.end(), false);
  if (c.recopied) {
    for (std::size_t d : again) {
      note_failure(run.dests[d].tally, {kChangedHeadline, kChangedCause, kChangedHeadlineOne},
                   t.card_path);
    }
    run.warnings.push_back(mark_name(t.card_path) + kChangedWarning);
    run.records.push_back(
        proof::FileRecord{t.dest_path, {}, t.verified, result.bytes, c.meta.modified});
    return Next::kDone;
  }
  c.recopied = true;
  run.progress.done_bytes = c.base;  // the copy starts over
  auto meta = platform::stat_file(t.source_path);
  if (!meta) return fail(std::move(meta.error()));
  c.meta = *meta;
  c.planned = card_file_size(*meta);
  t.queue = std::move(again);
  staged = stage(run, t.queue, t.dest_path, t.card_path);
  if (!t.queue.empty()) return Next::kAgain;
  run.progress.done_bytes = c.base + result.bytes;
  run.records.push_back(
      proof::FileRecord{t.dest_path, {}, t.verified, result.bytes, c.meta.modified});
  return Next::kDone;
}

// Gives the verified partial copy of queue position i its final name. A run killed between
// filing a copy and journaling it leaves an unjournaled file under the final name: when it holds
// exactly this file's bytes, it is that copy. nullopt: the destination left the run (stalled).
Result<std::optional<Status>> file_under_name(RunState& run, const FileTurn& t,
                                              const Staged& staged,
                                              const offload::CopyResult& result, std::size_t i) {
  const std::size_t d = t.queue[i];
  platform::FileSystem& files = run.files_on_disk();
  const fs::path& partial = staged.partials[i];
  const fs::path& target = staged.targets[i];
  journal::Journal& j = *run.dests[d].journal;
  // A file of the target's name is replaced only when the journal holds the path (a changed
  // card file copied again).
  const bool replace = journal::journal_entry(j, t.card_path).has_value() &&
                       may_replace(run, d, t.card_path, target);
  Status filed = files.rename(partial, target, replace);
  if (filed || replace || filed.error().os_code != EEXIST) return std::optional(filed);
  // A link, a folder or a file with other names at the name is no copy of this run's.
  if (auto s = files.may_change(target); !s && platform::met_link_or_mount(s.error())) {
    return std::optional(s);
  }
  auto rb = read_copy(run, d, target, &result.source_state);
  if (rb.kind == Kind::kStopped) {
    for (std::size_t k = i; k < staged.partials.size(); ++k) {
      remove_partial(run, staged.partials[k],
                     result.outcomes[k].failure == offload::CopyFailure::kStalled);
    }
    return fail(Error::interrupted(kStoppedInFlight));
  }
  if (rb.kind == Kind::kStalled) {
    drop_stalled(run, d, t.card_path, partial);
    return std::optional<Status>();
  }
  if (rb.kind == Kind::kHashed && rb.hash == result.hash) {
    remove_quietly(files, partial);
    filed = {};
  }
  return std::optional(filed);
}

namespace {

std::string case_key(const fs::path& p) { return unicode_lower(path_text(p)); }

// The card file whose verified copy on destination d holds the name this file's copy was to
// take there: a drive that takes names differing only in letter case for one (exFAT, FAT) found
// the two the same.
std::optional<std::string> case_twin(RunState& run, const FileTurn& t, std::size_t d,
                                     const fs::path& target) {
  if (!run.case_folded) {
    auto& keys = run.case_folded.emplace();
    for (std::size_t i = 0; i < run.files.size(); ++i) {
      keys.emplace(case_key(run.destination_path(run.files[i])), i);
    }
  }
  auto here = platform::stat_file(target);
  if (!here) return std::nullopt;
  auto [first, last] = run.case_folded->equal_range(case_key(t.dest_path));
  for (auto it = first; it != last; ++it) {
    const std::size_t i = it->second;
    if (i == t.index || i >= run.records.size() || !run.records[i].verified[d]) continue;
    // The same file under both names; a FUSE drive gives each name its own inode number.
    auto twin = platform::stat_file(run.dests[d].card_dir / run.records[i].path);
    if (twin && twin->size == here->size && twin->modified == here->modified) {
      return run.files[i].generic_string();
    }
  }
  return std::nullopt;
}

}  // namespace

// Files and journals every verified copy of the pass; the others are counted as failed.
Status settle_outcomes(RunState& run, FileTurn& t, const Staged& staged,
                       const offload::CopyResult& result, const FreshCopy& c, bool zero_camera) {
  for (std::size_t i = 0; i < t.queue.size(); ++i) {
    const std::size_t d = t.queue[i];
    const offload::CopyOutcome& out = result.outcomes[i];
    const fs::path& partial = staged.partials[i];
    const fs::path& target = staged.targets[i];
    DestinationTally& tally = run.dests[d].tally;
    if (out.read_back_cached) tally.read_back_cached = true;
    if (leaves_the_run(run, d, out, partial, t.card_path)) {
      t.verified[d] = false;
      continue;
    }
    offload::CopyFailure failure = out.failure;
    std::optional<std::string> twin;
    if (out.verified && !zero_camera) {
      auto filed = file_under_name(run, t, staged, result, i);
      if (!filed) return fail(std::move(filed.error()));
      if (!*filed) {
        t.verified[d] = false;
        continue;
      }
      if (**filed) {
        set_copy_times(run.files_on_disk(), target, c.meta.modified);
        if (!journal::valid_journal_key(t.card_path)) {
          FailureExplanation why = failure_explanation(offload::CopyFailure::kNotRecorded);
          note_failure(tally, why, t.card_path);
          continue;
        }
        // The copy counts once its name and its journal line are both on the disk: its group
        // withdraws it when they cannot be put there. This file's record comes next.
        t.verified[d] = true;
        t.held[d] = result.hash;
        run.groups->add(d,
                        {run.records.size(),
                         {t.card_path, result.hash, c.planned, journal::mtime_ms(c.meta.modified)},
                         target.parent_path()});
        continue;
      }
      const Error& why = (**filed).error();
      if (platform::met_link_or_mount(why)) {
        drop_partial(run, d, partial, target, t.card_path, std::nullopt, true);
        t.verified[d] = false;
        note_in_the_way(tally, why, t.card_path);
        continue;
      }
      failure = offload::CopyFailure::kRename;
      if (why.os_code == EEXIST) twin = case_twin(run, t, d, target);
      if (twin) failure = offload::CopyFailure::kCaseClash;
    }
    // A folder that could not be made is why the copy could not be created.
    const auto& folder_error = staged.folder_errors[i];
    const bool folder_blocked = folder_error && platform::met_link_or_mount(*folder_error);
    if (folder_error && !folder_blocked) failure = offload::creation_failure(folder_error->os_code);
    const bool blocked = folder_blocked || failure == offload::CopyFailure::kNotBeneath;
    // Written, then gone before it could be read back: its folder was moved away meanwhile.
    std::error_code gone_ec;
    const bool gone = failure == offload::CopyFailure::kReadBack &&
                      fs::symlink_status(partial, gone_ec).type() == fs::file_type::not_found;
    // A failure: the partial copy goes, an older copy of that name stays.
    drop_partial(run, d, partial, target, t.card_path, twin, blocked);
    t.verified[d] = false;
    if (zero_camera) continue;
    if (blocked) {
      note_in_the_way(tally, folder_blocked ? *folder_error : engine_error(out), t.card_path);
      continue;
    }
    FailureExplanation why = gone ? moved_explanation() : failure_explanation(failure);
    note_failure(tally, why, t.card_path);
  }
  return {};
}

// A copy confirmed by the journal, or made by the first pass, that holds other bytes than the
// card file read now (it was rewritten, keeping its size and time) is not this file: it never
// counts as verified, and one pass more copies it again. kAgain when that pass is staged.
Next restage_stale(RunState& run, FileTurn& t, Staged& staged, const offload::CopyResult& result,
                   FreshCopy& c, bool zero_camera) {
  std::vector<std::size_t> stale;
  for (std::size_t d = 0; d < run.count(); ++d) {
    if (!t.verified[d] || t.held[d] == result.hash) continue;
    t.verified[d] = false;
    stale.push_back(d);
  }
  if (!stale.empty() && !c.restaged && !zero_camera) {
    c.restaged = true;
    if (!t.changed) {
      t.changed = true;
      ++run.changed;
    }
    t.queue = std::move(stale);
    staged = stage(run, t.queue, t.dest_path, t.card_path);
    if (!t.queue.empty()) return Next::kAgain;
    stale.clear();  // every one of them was disconnected
  }
  for (std::size_t d : stale) {
    if (zero_camera) continue;
    FailureExplanation why = failure_explanation(offload::CopyFailure::kNone);
    note_failure(run.dests[d].tally, why, t.card_path);
  }
  return Next::kDone;
}

// Copies the file afresh to the queued destinations, files and journals each verified copy,
// and copies again where the card file changed under the copy or a confirmed copy proved stale.
Status copy_fresh(RunState& run, FileTurn& t, Staged staged) {
  auto c = look_before_copy(run, t);
  if (!c) return fail(std::move(c.error()));
  const std::optional<std::uint64_t> listed = run.listed_sizes[t.index];
  for (;;) {
    auto result = run_engine(run, t, staged, c->planned);
    if (!result) return fail(std::move(result.error()));
    run.progress.done_bytes = c->base + result->bytes;
    if (!held_still(*result, *c)) {
      auto next = after_change(run, t, staged, *result, *c);
      if (!next) return fail(std::move(next.error()));
      if (*next == Next::kAgain) continue;
      return {};
    }
    if (c->recopied && !c->counted) {
      if (!run.first_settled) run.first_settled = t.card_path;
      ++run.recopied_settled;
    }
    const bool zero_camera = result->bytes == 0 && is_media_path(run.files[t.index]);
    if (!c->counted) {
      c->counted = true;
      if (listed && result->bytes != *listed) ++run.size_mismatches;
      if (zero_camera) run.zero_byte_camera_files.push_back(t.card_path);
    }
    if (auto s = settle_outcomes(run, t, staged, *result, *c, zero_camera); !s) return s;
    if (restage_stale(run, t, staged, *result, *c, zero_camera) == Next::kAgain) continue;
    run.records.push_back(
        proof::FileRecord{t.dest_path, result->hash, t.verified, result->bytes, c->meta.modified});
    run.copied_from[t.index] = result->source_state;
    return {};
  }
}

// What the groups that ended say of their copies: a copy whose group could not be made durable
// on a destination is verified there no more.
void settle_groups(RunState& run, std::vector<GroupEnd> ends) {
  for (GroupEnd& end : ends) {
    const std::size_t d = end.destination;
    DestinationTally& tally = run.dests[d].tally;
    std::vector<journal::JournalRecord> lines;
    for (const auto& c : end.durable) lines.push_back(c.line);
    journal::note_appended(*run.dests[d].journal, lines);
    if (end.failed.empty()) continue;
    for (const auto& c : end.failed) run.records[c.record].verified[d] = false;
    run.verified_count.withdrawn = true;
    if (end.stalled) {
      tally.dropped = true;
      if (!tally.stalled_at) tally.stalled_at = end.failed.back().line.key;
      continue;
    }
    if (!run.in_run(d)) continue;  // it left the run: its own warning says why
    if (end.in_the_way && platform::moved_away(*end.in_the_way)) {
      // Not recorded: not where they were filed any more, as the text says.
      const FailureExplanation why = failure_explanation(offload::CopyFailure::kNotRecorded);
      for (const auto& c : end.failed) {
        note_failure(tally, why, c.line.key, error_text(*end.in_the_way));
      }
      continue;
    }
    if (end.in_the_way) {
      for (const auto& c : end.failed) note_in_the_way(tally, *end.in_the_way, c.line.key);
      continue;
    }
    FailureExplanation why = failure_explanation(offload::CopyFailure::kNotRecorded);
    for (const auto& c : end.failed) note_failure(tally, why, c.line.key);
  }
}

std::vector<bool> recheck_filed_folders(RunState& run) {
  const std::size_t n = run.count();
  std::vector<std::vector<PendingCopy>> copies(n);
  for (std::size_t d = 0; d < n; ++d) {
    if (!run.in_run(d)) continue;
    for (std::size_t i = 0; i < run.records.size() && i < run.files.size(); ++i) {
      if (!proof::verified_on(run.records[i], d)) continue;
      journal::JournalRecord line;
      line.key = run.files[i].generic_string();
      copies[d].push_back(
          {i, std::move(line), (run.dests[d].card_dir / run.records[i].path).parent_path()});
    }
  }
  std::vector<GroupEnd> ends = run.groups->recheck(std::move(copies));
  std::vector<bool> withdrawn(n, false);
  for (const GroupEnd& end : ends)
    withdrawn[end.destination] = withdrawn[end.destination] || !end.failed.empty();
  settle_groups(run, std::move(ends));
  return withdrawn;
}

// Starts the flush of every destination's group; with `last`, also waits for it.
void commit_groups(RunState& run, bool last) {
  std::vector<const journal::Journal*> journals(run.count(), nullptr);
  for (std::size_t d = 0; d < run.count(); ++d) {
    if (run.in_run(d)) journals[d] = &*run.dests[d].journal;
  }
  settle_groups(run, run.groups->start(journals));
  if (last) settle_groups(run, run.groups->wait());
}

void count_verified(RunState& run) {
  const std::size_t n = run.count();
  std::vector<bool> in_run(n);
  for (std::size_t d = 0; d < n; ++d) in_run[d] = run.in_run(d);
  RunState::VerifiedCount& v = run.verified_count;
  if (v.withdrawn || v.against != in_run) v = {0, 0, in_run, false};
  const bool any = std::find(in_run.begin(), in_run.end(), true) != in_run.end();
  for (; v.counted < run.records.size(); ++v.counted) {
    const proof::FileRecord& r = run.records[v.counted];
    bool everywhere = any;
    for (std::size_t d = 0; d < n && everywhere; ++d) {
      everywhere = !in_run[d] || proof::verified_on(r, d);
    }
    v.files += everywhere;
  }
  run.progress.verified_files = v.files;
}

const char* unreadable_advice(int os_code) {
  switch (os_code) {
    case EACCES:
    case EPERM:
      return "Its permissions do not let Kivo read it: make it readable, or run Kivo as a user "
             "who may read it";
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
      return "It is no longer there: check that the card is still in its reader";
    default:
      return "The card or its reader may be failing: try the card in another reader";
  }
}

// A card file that cannot be looked at or read stops the run, which the next run resumes; the
// operator is told which file it was and what to do. Other errors pass unchanged.
Status unreadable_card_file(const std::string& card_path, Error e) {
  if (e.kind != ErrorKind::kSystem) return fail(std::move(e));
  e.text = fmt::format(
      "Kivo stopped at {}: it could not read that file on the card ({}). Files already verified "
      "stay verified. {}, then run the same card again to finish the rest.",
      mark_name(card_path), e.text, unreadable_advice(e.os_code));
  return fail(std::move(e));
}

// The loop over the card files, in order.
Status copy_each_file(RunState& run) {
  const std::size_t n = run.count();
  const auto& stop = *run.stop;
  const auto& pause = *run.pause;

  for (std::size_t index = 0; index < run.files.size(); ++index) {
    const CardFile& file = run.files[index];
    FileTurn t{index,
               file.generic_string(),
               run.source / file,
               run.destination_path(file),
               std::vector<bool>(n, false),
               {},
               false,
               std::nullopt,
               std::vector<Hash128>(n),
               std::nullopt,
               false};
    run.progress.current_file = t.card_path;
    run.progress.done_files = run.processed;
    count_verified(run);

    wait_while_paused(
        pause, stop, [&](Phase ph) { phase_sink(run.progress, ph); }, Phase::kCopying);
    if (is_set(stop)) return stopped(kStoppedBetweenFiles);

    run.progress.send(Phase::kCopying);
    if (!check_journaled(run, t)) return stopped(kStoppedBetweenFiles);
    Staged staged = stage(run, t.queue, t.dest_path, t.card_path);
    if (t.queue.empty()) {
      record_without_copy(run, t);
    } else if (auto s = copy_fresh(run, t, std::move(staged)); !s) {
      return unreadable_card_file(t.card_path, std::move(s.error()));
    }
    ++run.processed;
    if (run.groups->due()) commit_groups(run, false);
  }
  return {};
}

// How each destination's copies are read back. A drive a FUSE server serves from a block device
// (ntfs-3g, exfat-fuse) reads through that device's cache, dropped before each read-back where
// this process may open the device; any other FUSE drive, or a share, may answer from memory.
void choose_read_back_media(RunState& run) {
  const volume::SystemView view = volume::live_view();
  for (std::size_t d = 0; d < run.count(); ++d) {
    const Destination& dest = run.dests[d];
    if (!dest.usable || !dest.held) continue;
    auto place = platform::place_of(dest.held->fd->get());
    auto at = place ? volume::on_mount(view, *place) : std::nullopt;
    if (!at) continue;
    const platform::ReadBackPath path = platform::read_back_path(*at->mount, view.sysfs);
    if (path.kind == platform::ReadBackPath::Kind::kMedium) continue;
    run.dests[d].tally.read_back_served = true;
    offload::ReadBackMedium medium;
    if (path.kind == platform::ReadBackPath::Kind::kDevice) {
      if (auto device = platform::DeviceCache::open(path.device)) medium.device = *device;
    }
    medium.may_be_memory = !medium.device;
    run.engine->read_back_from(d, std::move(medium));
  }
}

Status copy_files(RunState& run) {
  run.engine =
      std::make_unique<offload::CopyEngine>(offload::EngineEnv(run.disk, run.env->stall_timeout));
  choose_read_back_media(run);
  run.groups = std::make_unique<GroupCommit>(run.count(), run.disk, run.env->stall_timeout);
  run.copied_from.assign(run.files.size(), std::nullopt);
  Status s = copy_each_file(run);
  // Also on a stop: the copies verified so far stay verified.
  commit_groups(run, true);
  return s;
}

}  // namespace kivo::card

// The offload's file loop: each card file made present and verified on every destination in
// the run, by reading back what an earlier run journaled or by a fresh copy.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/text.h"
#include "card/name_checks.h"
#include "card/offload_run.h"
#include "card/partial.h"
#include "platform/background_delete.h"
#include "platform/file_ops.h"
#include "platform/file_system.h"
#include "verify/read_back.h"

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

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// A failed or interrupted copy never takes an older copy of the same name with it: that file
// may be the only good backup of a card file that can no longer be read.
void drop_partial(RunState& run, std::size_t d, const fs::path& partial, const fs::path& target,
                  const std::string& card_path) {
  remove_quietly(partial);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) {
    run.warnings.push_back("an older copy of " + card_path + " was kept on '" +
                           path_text((*run.destinations)[d]) +
                           "': this run could not replace it, so it does not count as verified "
                           "there");
  }
}

void note_failure(DestinationTally& t, std::string headline, std::string cause,
                  const std::string& card_path) {
  ++t.failed;
  if (t.headline) return;
  t.headline = std::move(headline);
  t.cause = std::move(cause);
  t.example = card_path;
}

// Files a verified copy under its final name. Replaces a file of that name only when the
// destination's journal holds the path (a changed card file copied again).
Status file_copy(const fs::path& partial, const fs::path& target, bool journaled) {
  Status s = journaled ? platform::rename_replacing(partial, target)
                       : platform::rename_no_replace(partial, target);
  if (!s) return s;
  (void)platform::sync_dir(target.parent_path());
  return {};
}

using Kind = verify::ReadBackOutcome::Kind;

// A partial copy whose writer may still hang in the kernel is deleted off this thread.
void remove_partial(const fs::path& partial, bool hung) {
  if (hung) {
    platform::delete_in_background({partial});
  } else {
    remove_quietly(partial);
  }
}

// A destination that stopped responding leaves the run at this file.
void drop_stalled(DestinationTally& tally, const std::string& card_path, const fs::path& partial) {
  tally.dropped = true;
  tally.stalled_at = card_path;
  platform::delete_in_background({partial});
}

verify::ReadBackOutcome read_copy(const RunState& run, const fs::path& target) {
  const auto& env = *run.env;
  return verify::read_back_watched(
      target, *run.stop, *run.pause, env.engine.stall_timeout, kChecking,
      [&](std::uint8_t ph, std::uint64_t b) { check_pause_sink(run.progress, ph, b); },
      env.engine.fs);
}

// Media only files clips flat, and a clip's name there can change between runs (a same-named
// clip before it left the card): the file under its name now may be another clip's copy,
// perhaps the only one left. A journaled file replaces it only when it is not.
bool may_replace(const RunState& run, const journal::Journal& j, const std::string& card_path,
                 const fs::path& target) {
  if (!run.plan) return true;  // the copy's name is the card path, which the journal holds
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(target, ec))) return true;
  auto rb = read_copy(run, target);
  if (rb.kind == Kind::kFailed) return true;   // unreadable: no copy worth keeping
  if (rb.kind != Kind::kHashed) return false;  // stopped or stalled: leave it be
  auto own = journal::journal_entry(j, card_path);
  if (own && own->hash == rb.hash) return true;
  return std::none_of(j.entries.begin(), j.entries.end(), [&](const auto& e) {
    return e.first != card_path && e.second.hash == rb.hash;
  });
}

}  // namespace

void set_copy_times(const fs::path& path, const FileTime& time) {
  if (time.secs < 0) return;  // before 1970: the copy keeps its own time
  (void)platform::set_modified_time(path, time);
}

Status copy_files(RunState& run) {
  const std::size_t n = run.count();
  const auto& stop = *run.stop;
  const auto& pause = *run.pause;
  const auto& env = *run.env;

  for (const CardFile& file : run.files) {
    const std::string card_path = file.generic_string();
    const fs::path source_path = run.source / file;
    const fs::path dest_path = run.destination_path(file);
    run.progress.current_file = card_path;
    run.progress.done_files = run.processed;

    wait_while_paused(
        pause, stop, [&](std::uint8_t ph) { phase_sink(run.progress, ph); }, kCopying);
    if (is_set(stop)) return stopped(kStoppedBetweenFiles);

    run.progress.send(kCopying);
    std::vector<bool> verified(n, false);
    std::vector<std::size_t> queue;
    bool changed = false;
    std::optional<journal::JournalEntry> confirmed;
    // Per destination: the hash of the bytes its verified copy of this file holds.
    std::vector<Hash128> held(n);

    for (std::size_t d = 0; d < n; ++d) {
      if (!run.in_run(d)) continue;
      const journal::Journal& j = *run.journals[d];
      auto entry = journal::journal_entry(j, card_path);
      if (!entry) {
        queue.push_back(d);
        continue;
      }
      if (!journal::journal_has_file(j, card_path, source_path)) {
        queue.push_back(d);
        changed = true;
        continue;
      }
      run.progress.send(kChecking);
      auto rb = read_copy(run, run.card_dirs[d] / dest_path);
      switch (rb.kind) {
        case Kind::kHashed:
          if (rb.hash == entry->hash) {
            verified[d] = true;
            held[d] = entry->hash;
            if (!confirmed) confirmed = entry;
            if (!rb.cache_bypassed) run.tallies[d].read_back_cached = true;
          } else {
            queue.push_back(d);
          }
          break;
        case Kind::kFailed:
          queue.push_back(d);
          break;
        case Kind::kStalled:
          run.tallies[d].dropped = true;
          run.tallies[d].stalled_at = card_path;
          break;
        case Kind::kStopped:
          return stopped(kStoppedBetweenFiles);
      }
    }
    // Journals that disagree on this file's bytes cannot all hold the card's, and only the card
    // can tell which: each of those destinations gets a fresh copy.
    bool disagree = false;
    for (std::size_t d = 0; d < n; ++d) disagree |= verified[d] && held[d] != confirmed->hash;
    if (disagree) {
      for (std::size_t d = 0; d < n; ++d) {
        if (verified[d]) queue.push_back(d);
      }
      std::fill(verified.begin(), verified.end(), false);
      std::sort(queue.begin(), queue.end());
      changed = true;
    }
    if (changed) ++run.changed;

    if (queue.empty()) {
      proof::FileRecord rec{dest_path, {}, verified, 0, {}};
      auto meta = platform::stat_file(source_path);
      if (meta) rec.modified = meta->modified;
      std::size_t first = n;
      for (std::size_t d = 0; d < n && first == n; ++d) {
        if (verified[d]) first = d;
      }
      if (first < n) {
        rec.hash = confirmed->hash;
        rec.size = confirmed->size;
        if (auto copy = platform::stat_file(run.card_dirs[first] / dest_path))
          rec.size = copy->size;
        run.progress.done_bytes += rec.size;
        run.records.push_back(std::move(rec));
        run.progress.done_files = run.processed + 1;
        run.progress.send(kChecking);
        ++run.checked;
      } else {
        rec.size = meta ? card_file_size(*meta) : 0;
        run.progress.done_bytes += rec.size;
        run.records.push_back(std::move(rec));
      }
      ++run.processed;
      continue;
    }

    auto meta = platform::stat_file(source_path);
    if (!meta) return fail(std::move(meta.error()));
    const std::uint64_t planned = card_file_size(*meta);
    const std::uint64_t base = run.progress.done_bytes;
    // A second pass copies again to destinations whose confirmed copy the first showed stale.
    for (bool first_pass = true;; first_pass = false) {
      std::vector<fs::path> targets, partials;
      for (std::size_t d : queue) {
        targets.push_back(run.card_dirs[d] / dest_path);
        std::error_code ec;
        fs::create_directories(targets.back().parent_path(), ec);
        partials.push_back(partial_name(targets.back()));
      }

      EngineProgressSink sink(run.progress, planned, queue.size());
      auto result = offload::copy_file_to_all(
          source_path, partials, [&](std::uint8_t ph, std::uint64_t b) { sink(ph, b); }, stop,
          pause, env.engine);
      if (!result) {
        if (result.error().kind == ErrorKind::kInterrupted) {
          auto hung = offload::hung_in_error(result.error());
          for (std::size_t i = 0; i < partials.size(); ++i) {
            remove_partial(partials[i], std::find(hung.begin(), hung.end(), i) != hung.end());
          }
          return stopped(kStoppedInFlight);
        }
        for (const auto& p : partials) remove_quietly(p);
        return fail(std::move(result.error()));
      }

      run.progress.done_bytes = base + result->bytes;
      const bool zero_camera = result->bytes == 0 && is_media_path(file);
      if (first_pass) {
        if (result->bytes != planned) ++run.size_mismatches;
        if (zero_camera) run.zero_byte_camera_files.push_back(card_path);
      }

      for (std::size_t i = 0; i < queue.size(); ++i) {
        const std::size_t d = queue[i];
        const offload::CopyOutcome& out = result->outcomes[i];
        DestinationTally& tally = run.tallies[d];
        if (out.read_back_cached) tally.read_back_cached = true;
        if (out.error && out.error->starts_with("stopped responding")) {
          verified[d] = false;
          drop_stalled(tally, card_path, partials[i]);
          continue;
        }
        std::optional<std::string> failure = out.error;
        if (out.verified && !zero_camera) {
          journal::Journal& j = *run.journals[d];
          const bool replace = journal::journal_entry(j, card_path).has_value() &&
                               may_replace(run, j, card_path, targets[i]);
          Status filed = file_copy(partials[i], targets[i], replace);
          if (!filed && !replace && filed.error().os_code == EEXIST) {
            // A run killed between filing a copy and journaling it leaves an unjournaled file
            // under the final name. When it holds exactly this file's bytes, it is that copy.
            auto rb = read_copy(run, targets[i]);
            if (rb.kind == Kind::kStopped) {
              for (std::size_t k = i; k < partials.size(); ++k) {
                const auto& e = result->outcomes[k].error;
                remove_partial(partials[k], e && e->starts_with("stopped responding"));
              }
              return stopped(kStoppedInFlight);
            }
            if (rb.kind == Kind::kStalled) {
              drop_stalled(tally, card_path, partials[i]);
              continue;
            }
            if (rb.kind == Kind::kHashed && rb.hash == result->hash) {
              remove_quietly(partials[i]);
              filed = {};
            }
          }
          if (!filed) {
            failure = "rename failed: " + filed.error().text;
          } else {
            verified[d] = true;
            held[d] = result->hash;
            set_copy_times(targets[i], meta->modified);
            auto appended = journal::append_journal(j, card_path, result->hash, planned,
                                                    journal::mtime_ms(meta->modified));
            if (!appended) {
              verified[d] = false;
              note_failure(tally, "could not be recorded",
                           "the drive stopped accepting writes, usually because it was unplugged "
                           "or filled up",
                           card_path);
            }
            continue;
          }
        }
        // A failure: the partial copy goes, an older copy of that name stays.
        drop_partial(run, d, partials[i], targets[i], card_path);
        verified[d] = false;
        if (zero_camera) continue;
        FailureExplanation why = failure_explanation(failure.value_or(""));
        note_failure(tally, why.headline, why.explanation, card_path);
      }

      // A copy confirmed by the journal, or made by the first pass, that holds other bytes than
      // the card file read now (it was rewritten, keeping its size and time) is not this file:
      // it never counts as verified, and one pass more copies it again.
      std::vector<std::size_t> stale;
      for (std::size_t d = 0; d < n; ++d) {
        if (!verified[d] || held[d] == result->hash) continue;
        verified[d] = false;
        stale.push_back(d);
      }
      if (stale.empty() || !first_pass || zero_camera) {
        for (std::size_t d : stale) {
          if (zero_camera) continue;
          FailureExplanation why = failure_explanation("");
          note_failure(run.tallies[d], why.headline, why.explanation, card_path);
        }
        run.records.push_back(
            proof::FileRecord{dest_path, result->hash, verified, result->bytes, meta->modified});
        break;
      }
      if (!changed) {
        changed = true;
        ++run.changed;
      }
      queue = std::move(stale);
    }
    ++run.processed;
  }
  return {};
}

}  // namespace kivo::card

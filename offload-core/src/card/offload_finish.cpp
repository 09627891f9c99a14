// The end of an offload: warnings from the tallies, the proof files, the verdict, the
// checksum lists, transfer logs and complete markers, and the outcome.
#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/text.h"
#include "card/last_look.h"
#include "card/name_checks.h"
#include "card/obstacles.h"
#include "card/offload_run.h"
#include "card/proof_files.h"
#include "card/session_markers.h"
#include "card/transfer_log.h"
#include "card/verdict.h"
#include "clips/media_kind.h"
#include "platform/file_ops.h"
#include "proof/manifest.h"
#include "volume/storage_key.h"

namespace kivo::card {

namespace fs = std::filesystem;

namespace {

const char* s_unless_one(std::uint64_t n) { return n == 1 ? "" : "s"; }

std::string destination_name(const fs::path& d) {
  fs::path p = d;
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  return p.has_filename() ? path_text(p.filename()) : path_text(d);
}

// Each destination by its last folder, or by its whole path where another destination of the
// run has a last folder of that name (two drives each with a "Footage").
std::vector<std::string> destination_names(const std::vector<fs::path>& dests) {
  std::vector<std::string> names;
  for (const auto& d : dests) names.push_back(destination_name(d));
  std::vector<std::string> out;
  for (std::size_t d = 0; d < dests.size(); ++d) {
    const bool shared = std::count(names.begin(), names.end(), names[d]) > 1;
    out.push_back(shared ? mark_path(dests[d]) : mark_name(names[d]));
  }
  return out;
}

// What the tallies of destination d say, if anything.
std::optional<std::string> tally_warning(const RunState& run, std::size_t d,
                                         const std::string& name) {
  const std::uint64_t records = run.records.size();
  const DestinationTally& t = run.dests[d].tally;
  bool others = false;
  for (std::size_t o = 0; o < run.count(); ++o) others |= o != d && run.in_run(o);
  const char* carried = others ? " and carried on with the other destinations" : "";
  if (t.disconnected) {
    const std::string at =
        t.stalled_at ? " at " + mark_name(*t.stalled_at) : " as it was finishing";
    if (t.moved) {
      return fmt::format(
          "'{}' was moved or replaced during the copy{}: its drive is still there, but the "
          "folder Kivo was copying into is no longer at that path, so Kivo wrote nothing more to "
          "it for this card{}. The copy on {} is not complete: put the folder back where it was, "
          "or choose the destination again, then run the card again.",
          mark_path(run.dests[d].path), at, carried, name);
    }
    return fmt::format(
        "'{}' was disconnected during the copy{}: its drive went away or is no longer the one "
        "the copy started on, so Kivo wrote nothing more to it for this card{}. The copy on {} "
        "is not complete: plug the drive back in, then run the card again.",
        mark_path(run.dests[d].path), at, carried, name);
  }
  if (t.dropped) {
    return fmt::format(
        "{} stopped responding at {}: nothing moved for {} seconds, so Kivo stopped using it "
        "for this card{}. The copy on {} is not complete: check the drive or its network "
        "connection, then run the card again.",
        name, mark_name(t.stalled_at.value_or("")), stall_timeout_secs(), carried, name);
  }
  if (t.failed == 0) return std::nullopt;
  std::string lead =
      t.failed >= records
          ? (records == 1 ? fmt::format("The card's only file did not verify on {}", name)
                          : fmt::format("None of the {} files verified on {}", records, name))
          : fmt::format("{} of {} files did not verify on {}", t.failed, records, name);
  const bool one = t.failed == 1;
  return fmt::format("{}: {} {} (for example {}). Likely cause: {}.", lead, one ? "it" : "they",
                     (one ? t.headline_one : t.headline).value_or("did not verify"),
                     mark_name(t.example.value_or("")),
                     t.cause.value_or("the copy could not be confirmed"));
}

// The tally warnings said, and where each destination's stands among the run's warnings.
struct ToldTallies {
  std::vector<std::string> names;
  std::vector<std::optional<std::size_t>> at;
  std::size_t end = 0;  // just after the last of them
};

ToldTallies warn_tallies(RunState& run) {
  ToldTallies told{destination_names(run.paths()), {}, 0};
  told.at.resize(told.names.size());
  for (std::size_t d = 0; d < told.names.size(); ++d) {
    if (auto text = tally_warning(run, d, told.names[d])) {
      told.at[d] = run.warnings.size();
      run.warnings.push_back(std::move(*text));
    }
  }
  told.end = run.warnings.size();
  return told;
}

// Destination d's tally warning said again, in its place, after its tallies grew.
void retell_tally(RunState& run, ToldTallies& told, std::size_t d) {
  auto text = tally_warning(run, d, told.names[d]);
  if (!text) return;
  if (told.at[d]) {
    run.warnings[*told.at[d]] = std::move(*text);
    return;
  }
  std::size_t pos = told.end;
  for (std::size_t o = d + 1; o < told.at.size(); ++o) {
    if (told.at[o]) {
      pos = *told.at[o];
      break;
    }
  }
  run.warnings.insert(run.warnings.begin() + static_cast<std::ptrdiff_t>(pos), std::move(*text));
  for (auto& at : told.at) {
    if (at && *at >= pos) ++*at;
  }
  for (auto& [at, said] : run.same_drive_when_verified) {
    if (at >= pos) ++at;
  }
  told.at[d] = pos;
  ++told.end;
}

// A destination whose copies may have been read back from memory says so.
void warn_read_back_cached(RunState& run) {
  for (std::size_t d = 0; d < run.count(); ++d) {
    const DestinationTally& t = run.dests[d].tally;
    if (!run.dests[d].usable || !t.read_back_cached) continue;
    run.warnings.push_back(
        "destination '" + mark_path(run.dests[d].path) +
        (t.read_back_served
             ? "' is served by a FUSE program or over a network, and Kivo could not clear the "
               "cache behind it, so the check of its copies may have been served from memory "
               "rather than from the drive itself"
             : "' does not allow reads that bypass the system's file cache, so its copies were "
               "read back through it and the check may have been served from memory rather than "
               "from the drive itself"));
  }
}

// One warning for the card files of `list`: `one` with the file's path, or `many` with their
// number and the first one's path.
void warn_files(RunState& run, const std::vector<std::size_t>& list, const char* one,
                const char* many) {
  if (list.empty()) return;
  const std::string first = mark_name(run.files[list[0]].generic_string());
  run.warnings.push_back(list.size() == 1 ? fmt::format(fmt::runtime(one), first)
                                          : fmt::format(fmt::runtime(many), list.size(), first));
}

// The files whose copies count, looked at once more: one that is no longer as its copies were
// made from it is verified on no destination, and the next run copies it again.
void withdraw_changed_files(RunState& run) {
  std::vector<std::size_t> counted;
  for (std::size_t i = 0; i < run.records.size() && i < run.files.size(); ++i) {
    const auto& v = run.records[i].verified;
    if (std::find(v.begin(), v.end(), true) != v.end()) counted.push_back(i);
  }
  const LastLook look =
      look_once_more(run.source, run.files, run.copied_from, counted, run.files_on_disk());
  for (const auto* list : {&look.changed, &look.gone}) {
    for (std::size_t i : *list) {
      auto& v = run.records[i].verified;
      std::fill(v.begin(), v.end(), false);
    }
  }
  warn_files(run, look.changed,
             "{} changed on the card after it was copied - its copies hold what it was before, so "
             "it is not verified on any destination; run the card again once nothing is writing "
             "to it",
             "{} files changed on the card after they were copied, for example {} - their copies "
             "hold what they were before, so they are not verified on any destination; run the "
             "card again once nothing is writing to it");
  warn_files(run, look.gone,
             "{} could no longer be found on the card after it was copied (deleted, moved, or the "
             "card was taken out) - it is not verified on any destination; if the card was taken "
             "out, put it back and run it again",
             "{} files could no longer be found on the card after they were copied (deleted, "
             "moved, or the card was taken out), for example {} - they are not verified on any "
             "destination; if the card was taken out, put it back and run it again");
}

// As late as it can be, before the verdict: a destination whose path no longer leads to the
// folder the run holds, or to its card folder there (unmounted, mounted over or swapped since),
// holds copies nobody finds at that path. It is not counted, and nothing more is written there.
void withdraw_replaced(RunState& run, std::vector<DestinationEnd>& ends) {
  for (std::size_t d = 0; d < run.count(); ++d) {
    if (!ends[d].in_run) continue;
    const Presence here = run.dests[d].still_there();
    if (here == Presence::kThere) continue;
    run.drop_disconnected(d, here, std::nullopt, nullptr);
    ends[d] = {};
    run.warnings.push_back(fmt::format(
        "'{}' was unmounted or replaced during the run: its path no longer leads to the folder "
        "Kivo copied into, so the copy there is not counted as verified. Check that the drive is "
        "mounted where it was, then run the card again.",
        mark_path(run.dests[d].path)));
  }
}

}  // namespace

CardOutcome finish_run(RunState& run) {
  const auto dests = run.paths();
  const std::size_t n = dests.size();
  // Nothing of the end is written to a destination whose drive went away after its last file.
  for (std::size_t d = 0; d < n; ++d) {
    if (!run.in_run(d)) continue;
    const Presence here = run.dests[d].still_there();
    if (here != Presence::kThere) run.drop_disconnected(d, here, std::nullopt, nullptr);
  }
  run.progress.current_file.clear();
  run.progress.done_files = run.progress.total_files;
  count_verified(run);
  run.progress.send(Phase::kVerifying);

  // Copies whose folder no longer lies at its path (renamed, moved, swapped or mounted over
  // since their flush) are verified there no more, and their proof does not list them.
  recheck_filed_folders(run);
  ToldTallies told = warn_tallies(run);
  warn_read_back_cached(run);

  if (run.changed > 0) {
    run.warnings.push_back(fmt::format(
        "{} file{} had changed on the card since the last copy (a camera rewrites its index "
        "when it records more) and {} copied again",
        run.changed, s_unless_one(run.changed), run.changed == 1 ? "was" : "were"));
  }

  if (!run.plan) {
    auto empty = list_empty_folders(run.source);
    for (std::size_t d = 0; d < n && empty; ++d) {
      if (!run.in_run(d)) continue;
      std::uint64_t failures = 0;
      for (const auto& f : *empty) {
        // A name the records could not carry is not made anywhere; it counts as not made.
        if (!recordable(f)) {
          ++failures;
          continue;
        }
        auto made =
            run.files_on_disk().make_folders_below(run.dests[d].card_dir, run.dests[d].identity, f);
        if (!made || !*made) ++failures;
      }
      if (failures > 0) {
        run.warnings.push_back(
            fmt::format("{} empty folder{} from the card could not be made on {}", failures,
                        s_unless_one(failures), mark_path(dests[d])));
      }
    }
  }

  // As late as it can be: the copies' proof and the verdict come next.
  withdraw_changed_files(run);

  const clips::CopyPlan* plan = run.plan ? &*run.plan : nullptr;
  std::vector<DestinationEnd> ends(n);
  const CopyDevices card_drive{.card_key = run.card_key, .card_removable = run.card_removable};
  auto write_proof = [&](std::size_t d) {
    auto s = write_proof_files(run.dests[d].card_dir / kVerificationDir, run.card_serial,
                               *run.settings, run.records, d, plan, run.files_on_disk());
    if (s) {
      // Of the folder held, where the copies are: the run follows no link and crosses no mount
      // point below it.
      ends[d].proof_written = true;
      ends[d].storage_key = run.dests[d].storage_key;
      ends[d].on_removable_card = on_card_drive(card_drive, ends[d].storage_key);
    } else {
      // Without its proof no copy there is reported verified.
      ends[d].proof_written = false;
      for (auto& r : run.records) r.verified[d] = false;
      run.warnings.push_back("the proof files could not be written to '" + mark_path(dests[d]) +
                             "' (" + error_text(s.error()) +
                             "), so the copy there is not counted as "
                             "verified");
    }
  };
  for (std::size_t d = 0; d < n; ++d) {
    if (!run.in_run(d)) continue;
    ends[d].in_run = true;
    write_proof(d);
  }
  // Once more, as late as it can be: a copy withdrawn now leaves the proof written again.
  const std::vector<bool> withdrawn = recheck_filed_folders(run);
  for (std::size_t d = 0; d < n; ++d) {
    if (!withdrawn[d]) continue;
    retell_tally(run, told, d);
    if (ends[d].proof_written && run.in_run(d)) write_proof(d);
  }

  withdraw_replaced(run, ends);
  const Verdict verdict = decide_verdict(run.records, ends);
  const std::vector<bool>& full = verdict.full;
  const Safety safety = verdict.safety;
  // Said before the verdict was known: a copy on another device made this card safe after all.
  if (safety == Safety::kVerified) {
    for (const auto& [at, text] : run.same_drive_when_verified) run.warnings[at] = text;
  }
  if (verdict.one_device) {
    run.warnings.push_back(
        "your verified copies are on the same physical drive, so this is a single point of "
        "failure - add a second, separate drive for a safe-to-format result");
  }

  CardOutcome out;
  out.status.resize(n);
  for (std::size_t d = 0; d < n; ++d) {
    out.status[d] = !run.dests[d].usable ? DestinationStatus::kSkipped
                    : full[d]            ? DestinationStatus::kVerified
                                         : DestinationStatus::kFailed;
  }

  for (std::size_t d = 0; d < n; ++d) {
    if (!run.in_run(d)) continue;
    const fs::path marker = run.dests[d].card_dir / kVerificationDir;
    if (auto s = proof::write_checksums_csv(marker / "checksums.csv", run.records, d,
                                            run.files_on_disk());
        !s) {
      run.warnings.push_back("the checksum list could not be written to '" + mark_path(dests[d]) +
                             "' (" + error_text(s.error()) +
                             (ends[d].proof_written
                                  ? "); the manifest there holds the same hashes"
                                  : ") either, so no list of this copy's hashes is there"));
    }
    TransferLog log{run.settings,
                    run.dests[d].card_dir,
                    &run.records,
                    d,
                    safety,
                    plan,
                    &run.warnings,
                    run.filtered,
                    run.dests[d].tally.read_back_cached,
                    &run.walk_notes,
                    run.dests[d].tally.read_back_served};
    (void)write_transfer_log(marker / "offload-log.txt", log, run.files_on_disk());
  }

  if (std::all_of(full.begin(), full.end(), [](bool f) { return f; })) {
    for (std::size_t d = 0; d < n; ++d) {
      if (run.in_run(d)) {
        auto s = proof::write_complete_marker(run.dests[d].card_dir / kVerificationDir,
                                              run.files_on_disk());
        if (!s) {
          run.warnings.push_back("the completion marker could not be written to '" +
                                 mark_path(dests[d]) + "' (" + error_text(s.error()) +
                                 "); a later run of this card reads the copies there back "
                                 "before it counts them");
        }
      }
    }
  }

  const auto z = run.zero_byte_camera_files.size();
  if (z > 0) {
    run.warnings.push_back(fmt::format(
        "{} camera file{} came off the card with no data (0 bytes), for example {}. Kivo cannot "
        "vouch for {}, so this card has no verified copy: do not format it until the clips "
        "have been checked on the card itself",
        z, s_unless_one(z), mark_name(run.zero_byte_camera_files.front()), z == 1 ? "it" : "them"));
  }
  if (run.listed_zero > z) {
    std::uint64_t m = run.listed_zero - z;
    run.warnings.push_back(fmt::format(
        "the card listed {} camera clip{} at 0 bytes, so Kivo could not check there was room on "
        "the destinations beforehand. If a drive fills up, the copy stops and the card is not "
        "verified",
        m, s_unless_one(m)));
  }
  if (run.recopied_settled > 0) {
    run.warnings.push_back(fmt::format(
        "{} file{} changed on the card while {} being copied, for example {}; Kivo copied {} "
        "again once {} held still. Something is writing to the card: check it is done before "
        "you format the card",
        run.recopied_settled, s_unless_one(run.recopied_settled),
        run.recopied_settled == 1 ? "it was" : "they were",
        mark_name(run.first_settled.value_or("")), run.recopied_settled == 1 ? "it" : "them",
        run.recopied_settled == 1 ? "it" : "they"));
  }
  if (run.size_mismatches > 0) {
    run.warnings.push_back(fmt::format(
        "{} file{} on the card listed a different size from what Kivo read; the sizes in this "
        "report are the bytes actually copied",
        run.size_mismatches, s_unless_one(run.size_mismatches)));
  }
  std::uint64_t zero_other = 0;
  for (const auto& r : run.records) {
    std::string name = r.path.has_filename() ? r.path.filename().native() : std::string();
    if (r.size == 0 && (name.empty() || !clips::is_media_file(name))) ++zero_other;
  }
  if (zero_other > 0) {
    run.warnings.push_back(
        fmt::format("{} file(s) are 0 bytes - check they are intentional", zero_other));
  }

  out.settings = *run.settings;
  out.destinations = dests;
  for (const DestinationEnd& e : ends) out.on_card_drive.push_back(e.on_removable_card);
  out.files = std::move(run.records);
  out.card_folder = run.card_folder;
  out.warnings = std::move(run.warnings);
  for (const Destination& dest : run.dests) {
    const DestinationTally& t = dest.tally;
    out.dropped.push_back(t.dropped);
    out.read_back_cached.push_back(t.read_back_cached);
  }
  out.bytes = run.progress.done_bytes;
  out.checked = run.checked;
  out.filtered = run.filtered;
  if (plan) {
    out.clip_files = plan->clip_files;
    out.renamed_bundles = plan->renamed_bundles.size();
    out.left_on_card = plan->left_on_card.size();
  }
  out.media_only = run.settings->contents == Contents::kMedia;
  out.safety = safety;
  return out;
}

Result<CardOutcome> offload_card(const fs::path& source, const std::vector<fs::path>& destinations,
                                 const OffloadSettings& settings, const ProgressSink& progress,
                                 const StopFlag& stop, const PauseFlag& pause,
                                 const std::unordered_set<std::string>& known,
                                 const OffloadEnv& env) {
  RunState run;
  run.source = source;
  for (const fs::path& d : destinations) run.dests.emplace_back().path = d;
  run.settings = &settings;
  run.stop = &stop;
  run.pause = &pause;
  run.env = &env;
  run.disk = env.files;
  // Whatever happens after the folder choice, the run lets go of its folders, on the disk
  // first, then in the claimed list.
  struct Release {
    RunState& run;
    ~Release() {
      for (Destination& dest : run.dests) dest.hold.reset();
      release_busy_paths(run.claimed);
    }
  } release{run};

  if (auto s = prepare_run(run, known); !s) {
    for (Destination& dest : run.dests) {
      if (dest.hold) dest.hold->abandon();  // nothing of the run is in its card folders yet
    }
    return fail(with_error_text(std::move(s.error())));
  }
  run.progress.sink = progress;
  run.progress.total_files = run.files.size();
  run.progress.total_bytes = run.total_bytes;
  run.progress.sizes_known = run.listed_zero == 0;
  if (auto s = copy_files(run); !s) return fail(with_error_text(std::move(s.error())));
  return finish_run(run);
}

}  // namespace kivo::card

/*
 * Carries out one offload command from the page's request to the summary it gets back. The run is
 * first entered in the run registry, then the layout, the source path, the file systems and the
 * expected card are checked, and only after that does card::offload_card copy. Its outcome feeds
 * the camera registry, the card log, the summary and the history, in that order. The outcome
 * describes destinations by position in the requested list, so the helpers that read it keep that
 * order and check the index before using it. One overload takes its surroundings as a RunEnv, the
 * other fills in the live system.
 */
#include "main/run_offload.h"

#include <chrono>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "base/deadline.h"
#include "base/decimal.h"
#include "base/text.h"
#include "camera/registry.h"
#include "card/card_folder.h"
#include "card/clips_folder.h"
#include "card/fingerprint.h"
#include "card_log/card_log.h"
#include "card_log/card_log_match.h"
#include "clips/contents_mode.h"
#include "clips/media_kind.h"
#include "history/history.h"
#include "layout/layout.h"
#include "main/run_registry.h"
#include "platform/disk_space.h"
#include "platform/mounts.h"
#include "volume/space.h"
#include "volume/storage_key.h"
#include "volume/volume_info.h"

namespace kivo::main {

namespace fs = std::filesystem;

namespace {

// Shared by the refusals for a missing source, a source that is no longer a mount point and a
// relative source path. All of them come before offload_card, which keeps the last sentence true.
constexpr std::string_view kNotPluggedIn = "the card is not plugged in. Nothing was copied";

// The part must read well before " differs", as "serial number" or "what is on it" do. Use it only
// before the copy starts, since the text says that nothing was copied.
Error mismatch(std::string_view part) {
  return Error::invalid_input(
      "this is not the card that was set up here: a different card is in the reader now (" +
      std::string(part) +
      " differs). Nothing was copied. Put the right card back in, or set this one up as a new "
      "card");
}

// The card's total size, given up after the probe deadline: a card reader that hangs must not
// hold the run.
std::optional<std::uint64_t> total_size_in(const volume::SystemView& view, const fs::path& path) {
  // The probe gets its own copy of the view and the path. It may still be running when the
  // deadline has passed and this function has returned, and references to the caller's objects
  // would then dangle.
  auto v = std::make_shared<const volume::SystemView>(view);
  return run_within<std::uint64_t>(volume::kProbeDeadline,
                                   [v, path]() -> std::optional<std::uint64_t> {
                                     auto probe = volume::space_probe_path_in(*v, path);
                                     if (!probe) return std::nullopt;
                                     auto space = platform::disk_space(*probe);
                                     if (!space) return std::nullopt;
                                     return space->total;
                                   });
}

// Gives none when the path cannot be resolved or the volume shows no serial. Callers pass that on
// as it is; it does not stop the run.
std::optional<std::uint32_t> serial_in(const volume::SystemView& view, const fs::path& source) {
  auto resolved = platform::resolve_path(source);
  if (!resolved) return std::nullopt;
  return volume::volume_serial_in(view, *resolved);
}

// A folder joined with a relative one that may be empty (no trailing separator then).
fs::path join(const fs::path& base, const fs::path& rel) { return rel.empty() ? base : base / rel; }

const char* status_text(card::DestinationStatus status) {
  switch (status) {
    case card::DestinationStatus::kSkipped:
      return "skipped";
    case card::DestinationStatus::kVerified:
      return "verified";
    case card::DestinationStatus::kFailed:
      return "failed";
  }
  // Reached only by a value outside the enum, which is reported as the bad case and not as a good
  // one.
  return "failed";
}

// Safety kNone is shown as "failed"; a value outside the enum gets the same text.
const char* safety_text(card::Safety safety) {
  switch (safety) {
    case card::Safety::kVerified:
      return "verified";
    case card::Safety::kSingle:
      return "single";
    case card::Safety::kNone:
      return "failed";
  }
  return "failed";
}

// An index past the end of the list counts as not dropped.
bool dropped_at(const std::vector<bool>& dropped, std::size_t i) {
  return i < dropped.size() && dropped[i];
}

// Counts the destinations on which every single file is verified. With 3 files and 2 destinations,
// one file unverified on the second gives 1.
std::uint64_t dest_verified(const card::CardOutcome& out, std::size_t requested) {
  // all_of is true for an empty list, so without this a card with no files would count as verified
  // on every destination.
  if (out.files.empty()) return 0;
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < requested; ++i) {
    bool all = std::all_of(out.files.begin(), out.files.end(),
                           [&](const proof::FileRecord& r) { return proof::verified_on(r, i); });
    n += all;
  }
  return n;
}

// Judges by file name alone; the files are not opened.
std::uint64_t media_files(const card::CardOutcome& out) {
  std::uint64_t n = 0;
  for (const auto& r : out.files) {
    std::string name = r.path.filename().string();
    if (!name.empty() && clips::is_media_file(name)) ++n;
  }
  return n;
}

// The routine counted the card's own log among the filtered files; the operator never sees it
// as a card file.
std::uint64_t filtered_count(const card::CardOutcome& out,
                             const std::unordered_set<std::string>& known, const fs::path& source) {
  std::uint64_t n = out.filtered;
  // Nothing is taken off when the count is zero, as the unsigned number would wrap, or when the
  // log's name was not among the known files.
  if (n == 0 || !known.contains(std::string(card_log::kOnCardLogName))) return n;
  std::error_code ec;
  // The status is that of the entry itself, so a symbolic link with the log's name does not count.
  // With 5 filtered files and the log present the result is 4. If the entry cannot be read, the
  // count stays as it is.
  if (fs::is_regular_file(fs::symlink_status(source / card_log::kOnCardLogName, ec))) --n;
  return n;
}

// The first verified destination; else the first failed one that was not given up.
std::optional<std::size_t> chosen_destination(const card::CardOutcome& out) {
  // Two passes are needed so that a verified destination wins over an earlier failed one: failed,
  // verified gives index 1. When all are skipped or dropped there is no choice, and the summary's
  // folder paths are not filled in.
  for (std::size_t i = 0; i < out.status.size(); ++i) {
    if (out.status[i] == card::DestinationStatus::kVerified) return i;
  }
  for (std::size_t i = 0; i < out.status.size(); ++i) {
    if (out.status[i] == card::DestinationStatus::kFailed && !dropped_at(out.dropped, i)) return i;
  }
  return std::nullopt;
}

// Passes on the journal of the first verified destination only and then stops. Without a verified
// destination nothing is recorded, so a failed copy does not enter the card log here.
void record_card_log(const OffloadReq& req, const card::CardOutcome& out,
                     std::optional<std::uint32_t> serial) {
  for (std::size_t i = 0; i < out.status.size(); ++i) {
    if (out.status[i] != card::DestinationStatus::kVerified) continue;
    if (i >= req.destinations.size()) return;
    fs::path dest(req.destinations[i]);
    card_log::record_card_log_for(serial, fs::path(req.source),
                                  dest / out.card_folder / "_verification" / ".offload-journal.tsv",
                                  card_log::destination_name(dest));
    return;
  }
}

// Two counts here look alike but differ. dest_verified is worked out from the file records, while
// copies_off_card uses each destination's status and leaves out those on the card's own drive: two
// verified destinations, one of them on that drive, give 1 copy off the card.
OffloadSummary summarise(const OffloadReq& req, const card::CardOutcome& out,
                         std::uint64_t filtered) {
  OffloadSummary s;
  s.safety = safety_text(out.safety);
  s.total_files = out.files.size();
  s.total_bytes = out.bytes;
  s.skipped = out.checked;
  s.filtered = filtered;
  s.dest_verified = dest_verified(out, req.destinations.size());
  s.dest_count = req.destinations.size();
  s.destinations = summary_destinations(req.destinations, out);
  for (const DestinationOutcome& d : s.destinations) {
    s.copies_off_card += d.status == "verified" && !d.on_card_drive;
  }
  s.warnings = out.warnings;
  // The chosen index comes from the status list, so it is checked against the destination list as
  // well before use.
  if (auto j = chosen_destination(out); j && *j < out.destinations.size()) {
    fs::path card_path = out.destinations[*j] / out.card_folder;
    s.card_dir = path_text(card_path);
    s.manifest_dir = path_text(card_path / "_verification");
    s.clips_dir = path_text(card::find_clips_folder(card_path));
  }
  // Says how the run was really done, not what was asked: the request may hold "clips" or nothing,
  // the summary has just these two texts.
  s.contents = out.media_only ? "media" : "full";
  s.clip_files = out.clip_files;
  s.renamed_bundles = out.renamed_bundles;
  s.left_on_card = out.left_on_card;
  s.media_files = media_files(out);
  return s;
}

}  // namespace

// Refuses only on a contradiction. A detail that is unknown on either side, or cannot be read now,
// is passed over, so an ExpectCard with nothing in it still requires the source to exist and,
// where mounts are known, to be a mount point.
Status check_expected_card(const volume::SystemView& view, const fs::path& source,
                           const ExpectCard& expect) {
  std::error_code ec;
  auto st = fs::status(source, ec);
  if (ec || !fs::exists(st)) return fail(Error::invalid_input(std::string(kNotPluggedIn)));

  auto resolved = platform::resolve_path(source);
  // A card is set up from a drive, at its mount point; a card pulled out can leave that folder
  // behind, empty, on the disk below. The card is in only while the path is still a mount.
  if (resolved && view.mounts_known) {
    // With the card pulled out, /media/u/CARD may be held by the mount at "/", which is not the
    // path itself, so the source is refused.
    const platform::MountEntry* m = platform::mount_holding(view.mounts, *resolved);
    if (m == nullptr || m->mount_point != *resolved) {
      return fail(Error::invalid_input(std::string(kNotPluggedIn)));
    }
  }
  std::optional<std::uint32_t> serial;
  std::optional<std::string> label;
  if (resolved) {
    serial = volume::volume_serial_in(view, *resolved);
    label = volume::volume_label_in(view, *resolved);
  }
  std::optional<std::uint64_t> size;
  // The probe can take until its deadline, so it is run only when there is a size to compare with.
  if (expect.total_bytes != 0) size = total_size_in(view, source);

  // A view into expect's own text, valid as long as expect is.
  const std::string_view expected_serial = expect.serial ? trim(*expect.serial) : "";
  bool serial_matched = false;
  if (expect.serial && serial) {
    // The text is compared as a number, so " 1234 " matches the serial 1234. Text that is no
    // decimal number decides nothing, and the name is then compared. The 32-bit serial is widened
    // for this, so an expected 4294967296 can never match.
    if (auto n = parse_decimal_u64(expected_serial)) {
      if (*n != *serial) return fail(mismatch("serial number"));
      serial_matched = true;
    }
  }
  // A matching serial outranks the name, so a card that was only renamed is still accepted. A
  // blank name on either side proves nothing.
  if (!serial_matched && expect.label && label) {
    std::string_view want = trim(*expect.label), have = trim(*label);
    if (!want.empty() && !have.empty() && want != have) return fail(mismatch("name"));
  }
  // A size of zero is treated as unknown and does not refuse the card.
  if (size && *size != 0 && *size != expect.total_bytes) {
    return fail(mismatch("size"));
  }
  // The fingerprint stands in for the serial: it is computed only when the expected serial is
  // blank or the card shows none now. If it cannot be computed, the card is not refused for it.
  if (expect.listing && !(!expected_serial.empty() && serial)) {
    auto fingerprint = card::compute_card_fingerprint(source);
    if (fingerprint && *fingerprint != *expect.listing) return fail(mismatch("what is on it"));
  }
  return {};
}

// Keeps order and number, so index i means the same destination in the request, the outcome and
// the summary.
std::vector<fs::path> engine_destinations(const std::vector<std::string>& texts) {
  return std::vector<fs::path>(texts.begin(), texts.end());
}

// Gives one entry for each requested destination, in order, even if the outcome has fewer. One
// without a status is reported as failed, and like a skipped one it gets no folders.
std::vector<DestinationOutcome> summary_destinations(const std::vector<std::string>& requested,
                                                     const card::CardOutcome& outcome) {
  const fs::path session = card::render_session_folder(outcome.settings);
  std::vector<DestinationOutcome> out;
  for (std::size_t i = 0; i < requested.size(); ++i) {
    DestinationOutcome d;
    d.path = requested[i];
    const bool has_status = i < outcome.status.size();
    d.status = status_text(has_status ? outcome.status[i] : card::DestinationStatus::kFailed);
    if (has_status && outcome.status[i] != card::DestinationStatus::kSkipped &&
        i < outcome.destinations.size()) {
      d.card_dir = path_text(outcome.destinations[i] / outcome.card_folder);
      d.session_dir = path_text(join(outcome.destinations[i], session));
    }
    d.on_card_drive = i < outcome.on_card_drive.size() && outcome.on_card_drive[i];
    out.push_back(std::move(d));
  }
  return out;
}

// Failed destinations are included, since they have a card folder too; skipped ones have none and
// drop out.
std::vector<std::string> history_folders(const std::vector<DestinationOutcome>& destinations) {
  std::vector<std::string> out;
  for (const auto& d : destinations) {
    if (d.card_dir) out.push_back(*d.card_dir);
  }
  return out;
}

// Takes the destinations the run worked on, verified or failed, unless they were dropped. Statuses
// verified, failed, skipped with none dropped give the first two.
std::vector<std::string> pushed_destinations(const std::vector<std::string>& requested,
                                             const std::vector<card::DestinationStatus>& statuses,
                                             const std::vector<bool>& dropped) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < requested.size() && i < statuses.size(); ++i) {
    if (statuses[i] != card::DestinationStatus::kSkipped && !dropped_at(dropped, i)) {
      out.push_back(requested[i]);
    }
  }
  return out;
}

Result<OffloadSummary> run_offload_work(const std::shared_ptr<App>& app, const OffloadReq& req,
                                        const RunEnv& env) {
  // When registration is refused this returns before the guard below exists, so the entry of the
  // run already going is not removed.
  auto switches = run_registry().register_run({req.token, req.source, req.destinations});
  if (!switches) return fail(Error::invalid_input(std::string(kAlreadyCopying)));
  // Takes the run out of the registry on every way out from here, early refusals included. It
  // holds a reference to the token, which is fine because req outlives this function's locals.
  struct Unregister {
    const std::string& token;
    ~Unregister() { run_registry().unregister_run(token); }
  } unregister{req.token};

  auto layout = layout::parse_layout(req.layout);
  if (!layout) {
    return fail(Error::invalid_input("the folder layout cannot be used: " + layout.error().text));
  }
  card::OffloadSettings settings{req.client, req.project, req.date, req.camera,
                                 req.card,   req.label,   *layout,  card::Contents::kFull};
  const bool media = clips::is_media_contents(req.contents);
  if (media) settings.contents = card::Contents::kMedia;
  const auto destinations = engine_destinations(req.destinations);
  const fs::path source(req.source);

  // A relative path names no card: it is never looked up against the working folder.
  if (!source.is_absolute()) return fail(Error::invalid_input(std::string(kNotPluggedIn)));
  // Before the card check reads the card.
  if (auto s = card::check_kernel_file_systems(source, destinations, env.view); !s) {
    return fail(s.error());
  }
  if (req.expect_card) {
    if (auto s = check_expected_card(env.view, source, *req.expect_card); !s) {
      return fail(s.error());
    }
  }
  // Read once, so that matching the card log before the copy and recording it afterwards use the
  // same serial.
  const std::optional<std::uint32_t> serial = serial_in(env.view, source);

  std::unordered_set<std::string> known;
  if (req.filter_known) {
    // Unless the request asks for filtering the set stays empty, and filtered_count then takes
    // nothing off.
    auto paths = card_log::known_card_files_of(card_log::match_card_log_for(serial, source, media));
    known.insert(paths.begin(), paths.end());
  }

  card::ProgressSink sink{req.token, nullptr};
  if (app) {
    // The callback holds its own shared pointer, so the app lives at least as long as the sink.
    // Without an app no callback is set.
    sink.send = [app](const card::OffloadProgress& p) {
      app->emit("offload-progress", card::to_json(p));
    };
  }
  // A steady clock, so a change of the system time during a long copy does not distort the seconds
  // in the history. The checks above are not part of the measured time.
  const auto started = std::chrono::steady_clock::now();
  auto outcome = card::offload_card(source, destinations, settings, sink, switches->stop,
                                    switches->pause, known, env.offload);
  if (!outcome) {
    Error e = std::move(outcome.error());
    // The prefix lets a stopped run be told from a failed one by its text alone; the error's kind
    // is kept.
    if (e.kind == ErrorKind::kInterrupted) e.text = "[stopped] " + e.text;
    return fail(std::move(e));
  }

  const std::uint64_t filtered = filtered_count(*outcome, known, source);
  camera::sync_camera_registry(
      camera::registry_path(),
      engine_destinations(pushed_destinations(req.destinations, outcome->status, outcome->dropped)),
      true, platform::real_files());
  record_card_log(req, *outcome, serial);
  OffloadSummary summary = summarise(req, *outcome, filtered);

  history::Entry entry;
  entry.at = history::utc_minute_stamp();
  entry.card = req.card;
  entry.camera = req.camera;
  entry.source = req.source;
  entry.safety = summary.safety;
  entry.files = summary.total_files;
  entry.bytes = summary.total_bytes;
  entry.verified = static_cast<std::uint32_t>(summary.dest_verified);
  entry.destinations = static_cast<std::uint32_t>(req.destinations.size());
  entry.folders = history_folders(summary.destinations);
  entry.contents = req.contents;
  entry.seconds = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count());
  // Reached only when offload_card gave an outcome: a run that was refused or ended in an error
  // leaves no entry. An outcome with failed destinations does get one.
  history::append_history(entry);
  return summary;
}

Result<OffloadSummary> run_offload_work(const std::shared_ptr<App>& app, const OffloadReq& req) {
  return run_offload_work(app, req, RunEnv{volume::live_view(), {}});
}

// An error is passed on with its text unchanged, so the "[stopped] " prefix is still there for the
// caller.
Result<OrderedJson> run_offload(const Args& args, const Call& call) {
  auto summary = run_offload_work(call.app, args.offload_req("req"));
  if (!summary) return fail(std::move(summary.error()));
  return to_json(*summary);
}

}  // namespace kivo::main

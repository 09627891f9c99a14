#include "main/wrap_commands.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <thread>

#include "base/text.h"
#include "main/camera_detect.h"
#include "main/computer_name.h"
#include "main/run_registry.h"
#include "main/wrap_log.h"
#include "platform/block_devices.h"
#include "settings/data_dir.h"
#include "volume/eject.h"
#include "volume/storage_key.h"
#include "volume/wrap_backup.h"

namespace kivo::main {

namespace {

constexpr char kNotKept[] =
    "the card did not keep the wrap: its first sector reads as before. Nothing else on the card "
    "was changed. Try again, and if it repeats, tell us which card and reader.";
constexpr char kAlreadyWrapped[] =
    "this card already reads as wrapped - unwrap it first. Nothing was written to the card.";
constexpr char kNotACard[] =
    "this card's start does not read as a normal card, so it was not wrapped. Nothing was "
    "written to the card.";
constexpr char kNotWrapped[] =
    "this card reads as a normal card, not as one Kivo wrapped, so there is nothing to unwrap. "
    "Nothing was written to the card.";
constexpr char kInUse[] = "this drive is in use by an offload - stop it first";

std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The storage a path lies on, for comparing a drive with the paths of a run.
std::string storage_of(const volume::SystemView& view, const std::string& path) {
  auto resolved = platform::resolve_path(path);
  if (!resolved) return {};
  return volume::drive_key_in(view, *resolved, volume::resolver_within());
}

bool used_by_a_run(const volume::SystemView& view, const std::string& path) {
  auto runs = run_registry().live_run_paths();
  if (runs.empty()) return false;
  std::string drive = storage_of(view, path);
  if (drive.empty()) return false;
  for (const RunPaths& run : runs) {
    std::vector<std::string> used = run.destinations;
    used.push_back(run.source);
    for (const auto& p : used) {
      if (!p.empty() && volume::same_storage(drive, storage_of(view, p))) return true;
    }
  }
  return false;
}

// A wrap the work would refuse before changing anything: no marker is written for it.
bool wrap_would_go_ahead(const std::string& path) {
  return !used_by_a_run(volume::live_view(), path) && volume::wrap_target(path) &&
         volume::wrap_state(path) == volume::WrapState::kReadable;
}

// Runs the wrap, then `after(wrapped)` whatever the outcome; a wrap that throws fails its job
// with the job's own text once `after` has run.
Result<std::string> wrap_then(const WrapJob& wrap, const std::function<void(bool)>& after) {
  Result<std::string> handle = fail(Error::other("the wrap did not run"));
  try {
    handle = wrap();
  } catch (...) {
    after(false);
    throw;
  }
  after(handle.has_value());
  return handle;
}

// Where the card's filesystem is mounted now; `handle` is its device or a path on it.
std::optional<std::string> mounted_root(const std::string& handle) {
  auto row = volume::drive_of(volume::list_drives(), handle);
  if (!row || !row->mounted) return std::nullopt;
  return row->root;
}

// An unwrapped card is handled by its device, and its filesystem is mounted again only by the
// desktop or by a new plug-in: the marker is looked for wherever the device is mounted, on each
// try. `expected`: the card was wrapped without backup, so a marker may be on it. A card that is
// not mounted again cannot be looked at, so nothing is logged of a marker it may not even hold:
// the drive poll takes one away once the card is mounted here again.
void remove_marker_after_unwrap(const std::string& handle, bool expected,
                                const MarkerPause& pause) {
  constexpr int kTries = 6;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (auto root = mounted_root(handle)) {
      remove_blackbox_marker(*root, "unwrapped", kTries - attempt, pause);
      return;
    }
    if (!expected) return;
    if (pause) pause();
  }
}

}  // namespace

volume::WrapPlace default_wrap_place() {
  volume::WrapPlace place;
  if (auto dir = settings::data_dir()) place.backup_dir = *dir / volume::kWrapBackupFolder;
  return place;
}

Result<std::string> wrap_card_work(const std::string& path, bool no_backup,
                                   const volume::WrapPlace& place) {
  append_wrap_log(fmt::format("wrap requested: {} (no_backup={})", mark_name(path),
                              no_backup ? "true" : "false"));
  auto refuse = [&](std::string text) -> Result<std::string> {
    append_wrap_log(fmt::format("wrap refused: {}: {}", mark_name(path), text));
    return fail(Error::invalid_input(std::move(text)));
  };
  // A run in flight reads the card or writes to the drive, paused or not.
  if (used_by_a_run(volume::live_view(), path)) return refuse(kInUse);
  // The raw transform restores a wrapped card: a wrap request must never do that.
  switch (volume::wrap_state(path)) {
    case volume::WrapState::kReadable:
      break;
    case volume::WrapState::kWrapped:
    case volume::WrapState::kWrappedNoBackup:
      return refuse(kAlreadyWrapped);
    case volume::WrapState::kUnknown:
      return refuse(kNotACard);
  }
  auto flipped = volume::flip_card_start(path, no_backup, place);
  if (!flipped) return refuse(flipped.error().text);
  std::string handle = volume::path_to_text(flipped->device);
  if (flipped->wrapped && volume::check_wrap_state(flipped->device, no_backup) != 0) {
    append_wrap_log("wrapped: " + mark_name(path));
    return handle;
  }
  append_wrap_log("wrap written but not read back: " + mark_name(path));
  return fail(Error::other(kNotKept));
}

Status unwrap_card_work(const std::string& handle, const volume::WrapPlace& place,
                        const MarkerPause& pause) {
  append_wrap_log("unwrap requested: " + mark_name(handle));
  volume::WrapState state = volume::wrap_state(handle);
  Status done;
  if (state != volume::WrapState::kWrapped && state != volume::WrapState::kWrappedNoBackup) {
    done = fail(Error::invalid_input(kNotWrapped));
  } else if (auto flipped = volume::toggle_wrap(handle, place); !flipped) {
    done = fail(std::move(flipped.error()));
  }
  if (!done) {
    append_wrap_log(fmt::format("unwrap refused: {}: {}", mark_name(handle), done.error().text));
    return done;
  }
  append_wrap_log("unwrapped: " + mark_name(handle));
  clear_camera_cache();
  remove_marker_after_unwrap(handle, state == volume::WrapState::kWrappedNoBackup, pause);
  return {};
}

Status eject_drive_work(const std::string& path, const platform::UdisksBus& bus,
                        const volume::SystemView& view) {
  Status done = used_by_a_run(view, path) ? Status(fail(Error::invalid_input(kInUse)))
                                          : volume::eject_volume_in(path, bus, view);
  clear_camera_cache();
  return done;
}

std::string blackbox_marker_text(std::int64_t epoch_secs, const std::string& machine,
                                 std::uint64_t clips, std::uint64_t bytes) {
  return fmt::format(
      "{{\n"
      "  \"kind\": \"not-backed-up\",\n"
      "  \"wrapped_at_epoch\": {},\n"
      "  \"machine\": {},\n"
      "  \"clip_files\": {},\n"
      "  \"total_bytes\": {},\n"
      "  \"note\": \"This card was wrapped by Kivo without a backup: the footage on it was not "
      "offloaded by Kivo. Unwrap in Kivo restores the card unchanged.\"\n"
      "}}\n",
      epoch_secs < 0 ? 0 : epoch_secs, json_text(machine), clips, bytes);
}

Result<std::string> wrap_without_backup(const std::string& path, std::uint64_t clips,
                                        std::uint64_t bytes, const WrapJob& wrap) {
  WrapInFlight in_flight(path);
  std::optional<WrittenMarker> marker;
  if (wrap_would_go_ahead(path)) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    auto written =
        write_blackbox_marker(path, blackbox_marker_text(now, computer_name(), clips, bytes));
    if (!written) {
      append_wrap_log(
          fmt::format("black box marker not written ({}) - wrapping anyway", written.error().text));
    } else {
      marker = *written;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }
  return wrap_then(wrap, [&](bool wrapped) {
    clear_camera_cache();
    if (wrapped || !marker) return;
    if (Status removed = remove_written_marker(path, *marker); !removed) {
      append_wrap_log(fmt::format("black box marker left behind after a refused wrap ({})",
                                  removed.error().text));
    }
  });
}

Result<std::string> wrap_without_backup(const std::string& path, std::uint64_t clips,
                                        std::uint64_t bytes, const volume::WrapPlace& place) {
  return wrap_without_backup(path, clips, bytes,
                             WrapJob([&] { return wrap_card_work(path, true, place); }));
}

Result<OrderedJson> fake_format_card_command(const Args& args, const Call&) {
  const std::string path = args.text("path");
  auto handle =
      wrap_then([&] { return wrap_card_work(path, false); }, [](bool) { clear_camera_cache(); });
  if (!handle) return fail(std::move(handle.error()));
  return *handle;
}

Result<OrderedJson> fake_format_card_no_backup_command(const Args& args, const Call&) {
  auto handle = wrap_without_backup(args.text("path"), args.whole("clips"), args.whole("bytes"));
  if (!handle) return fail(std::move(handle.error()));
  return *handle;
}

Result<OrderedJson> reverse_fake_format_command(const Args& args, const Call&) {
  if (Status s = unwrap_card_work(args.text("handle")); !s) return fail(std::move(s.error()));
  return nullptr;
}

Result<OrderedJson> eject_drive_command(const Args& args, const Call&) {
  if (Status s = eject_drive_work(args.text("path")); !s) return fail(std::move(s.error()));
  return nullptr;
}

}  // namespace kivo::main

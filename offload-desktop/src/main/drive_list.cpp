/*
 * Turns the volumes the platform reports into the rows of the drive tray. A listing loads the
 * camera registry and the hidden keys, prunes the camera cache to the volumes now present, then
 * takes each volume through drive_entry, which either fills a row or drops it. Camera answers come
 * from a cache shared with the camera detection and tied to the volume serial. Listing also has a
 * side effect: it removes the wrap marker from a card that reads normally again.
 */
#include "main/drive_list.h"

#include <set>
#include <tuple>

#include "camera/recognise.h"
#include "main/camera_detect.h"
#include "main/hide_key.h"
#include "main/wrap_log.h"
#include "settings/settings_file.h"
#include "volume/volume_info.h"
#include "volume/wrap.h"

namespace kivo::main {

namespace {

constexpr char kUnnamed[] = "Source_01";

// Only the label is withheld: the caller still gets the card-structure flag, so such a card is
// shown as "sd" without a camera name.
std::optional<std::string> shown_label(const std::string& label) {
  if (label == kUnnamed) return std::nullopt;
  return label;
}

}  // namespace

// Answers from the cache only when the volume has a serial now; a volume without one is examined
// on every call.
std::pair<bool, std::optional<std::string>> drive_camera_cached(
    const std::string& root, const camera::CameraRegistry& registry, bool card_like,
    std::uint64_t total_bytes) {
  std::string key = camera_cache_key(root);
  auto serial = volume::volume_serial(root);
  if (serial) {
    auto e = camera_cache_entry(key);
    // A recorded size has to match as well as the serial, while an entry without a size matches
    // any. With the same serial, an entry noted at 100 bytes misses when the volume now reports
    // 200.
    if (e && e->serial == serial && (!e->total_bytes || *e->total_bytes == total_bytes)) {
      // An entry without a camera is a remembered "no", so a plain disk is not searched again at
      // each listing.
      if (!e->camera) return {false, std::nullopt};
      return {e->camera->guess.card_structure, shown_label(e->camera->guess.label)};
    }
  }
  // A removable or SD volume goes straight to detection; others must first look like a camera
  // card.
  if (!card_like && !camera::looks_like_camera_card(root)) {
    store_camera_cache_entry(key, CameraCacheEntry{serial, total_bytes, std::nullopt});
    return {false, std::nullopt};
  }
  DetectedCamera d = detect_camera_cached(root, registry);
  // The detection is not given the size, so it is added to the entry afterwards for the next call
  // to compare.
  if (serial) note_camera_cache_total(key, *serial, total_bytes);
  return {d.guess.card_structure, shown_label(d.guess.label)};
}

// With no hidden keys it returns before hide_key, which would read the volume serial. Keys are
// compared exactly, case and spaces included.
bool drive_not_hidden(const std::vector<std::string>& hidden_keys, const DriveInfo& info) {
  if (hidden_keys.empty()) return true;
  if (info.kind == "sd" || info.camera || info.wrapped) return true;  // a card is never hidden
  std::string key = hide_key(info.path);
  for (const auto& k : hidden_keys) {
    if (k == key) return false;
  }
  return true;
}

// Gives no row for a volume that has no size and cannot be ejected, or that the operator hid. An
// ejectable one with no size stays, since it may be a wrapped card.
std::optional<DriveInfo> drive_entry(const volume::VolumeEntry& row,
                                     const camera::CameraRegistry& registry,
                                     const std::vector<std::string>& hidden_keys) {
  // A device without a mount (a wrapped card) has no volume to read.
  const std::uint64_t total = row.mounted ? row.total_bytes : 0;
  if (total == 0 && !row.ejectable) return std::nullopt;
  const bool card_like = row.removable || row.kind == volume::VolumeKind::kSd;
  bool force_sd = false;
  std::optional<std::string> camera;
  const bool probe_kind = row.kind == volume::VolumeKind::kSd ||
                          row.kind == volume::VolumeKind::kUsb ||
                          row.kind == volume::VolumeKind::kDrive;
  // A volume that is not card-like is probed only if it has a size, is not the system disk and is
  // of a kind listed above.
  if (row.mounted && (card_like || (total > 0 && !row.is_system && probe_kind))) {
    std::tie(force_sd, camera) = drive_camera_cached(row.root, registry, card_like, total);
  }
  DriveInfo info;
  info.path = row.root;
  info.letter = row.letter;
  info.label = row.label;
  // A camera signature overrides the kind, so a plain USB disk with a card structure becomes "sd"
  // and can then no longer be hidden.
  info.kind = force_sd ? "sd" : std::string(volume::volume_kind_text(row.kind));
  info.total_bytes = total;
  info.free_bytes = row.mounted ? row.free_bytes : 0;
  info.ejectable = row.ejectable;
  info.bus = row.bus;
  info.internal = row.is_system;
  info.camera = camera;
  info.removable = row.removable;
  // Wrap state is asked for only when there is no size to read; wrapped_nb is never set without
  // wrapped.
  if (row.ejectable && total == 0) {
    volume::WrapState s = volume::wrap_state(row.root);
    info.wrapped = s == volume::WrapState::kWrapped || s == volume::WrapState::kWrappedNoBackup;
    info.wrapped_nb = s == volume::WrapState::kWrappedNoBackup;
  } else if ((card_like || force_sd) && total > 0) {
    // A card that reads normally again; unless its wrap is still being written.
    if (!wrap_in_flight(row.root)) {
      remove_blackbox_marker(row.root, "the card is readable and not wrapped", 1);
    }
    // Decimal here, but hexadecimal in the hide key: 0x1234abcd is shown as "305441741" and hidden
    // as "vol:1234abcd".
    if (auto serial = volume::volume_serial(row.root)) info.serial = std::to_string(*serial);
  }
  // Has to come last, because the rule reads the kind, camera and wrapped fields set above.
  if (!drive_not_hidden(hidden_keys, info)) return std::nullopt;
  return info;
}

std::vector<DriveInfo> build_drive_list(const std::vector<volume::VolumeEntry>& rows,
                                        const camera::CameraRegistry& registry,
                                        const std::vector<std::string>& hidden_keys) {
  std::vector<DriveInfo> out;
  for (const auto& row : rows) {
    if (auto info = drive_entry(row, registry, hidden_keys)) out.push_back(std::move(*info));
  }
  return out;
}

std::vector<DriveInfo> drives_work() {
  camera::CameraRegistry registry = camera::load_camera_registry(camera::registry_path());
  std::vector<std::string> hidden;
  for (const auto& h : settings::settings_or_default().hidden_drives) hidden.push_back(h.key);
  std::vector<volume::VolumeEntry> rows = volume::list_drives();
  std::set<std::string> keys;
  for (const auto& row : rows) keys.insert(camera_cache_key(row.root));
  // Entries of volumes no longer listed go, so a card put back after a listing without it is
  // examined afresh.
  prune_camera_cache(keys);
  return build_drive_list(rows, registry, hidden);
}

Result<OrderedJson> drives_command(const Args&, const Call&) { return to_json(drives_work()); }

}  // namespace kivo::main

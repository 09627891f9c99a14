/*
 * Names the camera behind a card path and remembers the answer in one process-wide map, keyed by
 * path and guarded by a mutex. A request goes through the cache to the recogniser, and a stored
 * answer counts only while the volume serial read now equals the one stored with it. When
 * recognition yields no model code, a drive root gets an identity made from its serial, under
 * which the registry may hold a name. Probing runs outside the lock, so two detections of one card
 * may both probe, and the later store stands.
 */
#include "main/camera_detect.h"

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "camera/recognise.h"
#include "settings/seen_cameras.h"
#include "volume/volume_info.h"

namespace kivo::main {

namespace {

struct CameraCache {
  std::mutex mu;
  std::map<std::string, CameraCacheEntry> entries;
};
CameraCache& cache() {
  static auto* c = new CameraCache;  // used by pool workers until the process ends
  return *c;
}

// The key of "/" is the empty string, so the slash is put back before the root test.
bool is_drive_root(const std::string& path) {
  std::string key = camera_cache_key(path);
  return camera::is_volume_root(key.empty() ? std::string("/") : key);
}

}  // namespace

std::string camera_cache_key(const std::string& path) {
  std::string key = path;
  while (!key.empty() && (key.back() == '/' || key.back() == '\\')) key.pop_back();
  return key;
}

std::optional<CameraCacheEntry> camera_cache_entry(const std::string& key) {
  std::lock_guard lk(cache().mu);
  auto it = cache().entries.find(key);
  if (it == cache().entries.end()) return std::nullopt;
  return it->second;
}

void store_camera_cache_entry(const std::string& key, CameraCacheEntry entry) {
  std::lock_guard lk(cache().mu);
  cache().entries[key] = std::move(entry);
}

// A size for a card that has since been swapped is dropped, because the serial no longer matches.
// This never creates an entry.
void note_camera_cache_total(const std::string& key, std::uint32_t serial, std::uint64_t total) {
  std::lock_guard lk(cache().mu);
  auto it = cache().entries.find(key);
  if (it != cache().entries.end() && it->second.serial == serial) it->second.total_bytes = total;
}

void clear_camera_cache() {
  std::lock_guard lk(cache().mu);
  cache().entries.clear();
}

void prune_camera_cache(const std::set<std::string>& keys) {
  std::lock_guard lk(cache().mu);
  std::erase_if(cache().entries, [&](const auto& e) { return !keys.contains(e.first); });
}

// Padded with zeros: serial 0x1234ABCD gives "vsn:000000001234abcd".
std::string serial_identity(std::uint32_t serial) { return fmt::format("vsn:{:016x}", serial); }

DetectedCamera recognise_card_camera(const std::string& path,
                                     const camera::CameraRegistry& registry) {
  DetectedCamera d;
  d.guess = camera::recognise_camera(path, registry);
  if (d.guess.model_code) {
    d.identity = d.guess.model_code;
    return d;
  }
  // A serial covers the whole volume, so a folder below the root gets no identity from it.
  if (!is_drive_root(path)) return d;
  auto serial = volume::volume_serial(path);
  if (!serial) return d;
  d.identity = serial_identity(*serial);
  if (auto name = camera::registry_lookup(registry, *d.identity)) {
    d.guess.label = *name;
    d.guess.note += " (named by you, keyed on the volume serial)";
    d.guess.needs_registration = false;
  } else {
    d.guess.needs_registration = true;
  }
  return d;
}

DetectedCamera detect_camera_cached(const std::string& path,
                                    const camera::CameraRegistry& registry) {
  std::string key = camera_cache_key(path);
  auto serial = volume::volume_serial(path);
  if (!serial) return recognise_card_camera(path, registry);
  // An entry without a camera signature is probed again even when the serial matches, so a card
  // that gains footage later is still recognised.
  if (auto e = camera_cache_entry(key);
      e && e->camera && e->serial == serial && e->camera->guess.card_structure) {
    // The label comes back as stored, without a look at the registry passed in.
    DetectedCamera hit = *e->camera;
    hit.from_cache = true;
    return hit;
  }
  DetectedCamera d = recognise_card_camera(path, registry);
  // The mutex is not recursive, so the map is used directly here rather than through the helpers.
  // One lock over the read and the write keeps a size noted in between from being lost.
  std::lock_guard lk(cache().mu);
  auto it = cache().entries.find(key);
  std::optional<std::uint64_t> total;
  // Another card at the same path must not inherit the old card's size.
  if (it != cache().entries.end() && it->second.serial == serial) total = it->second.total_bytes;
  cache().entries[key] = CameraCacheEntry{serial, total, d};
  return d;
}

CameraIdentity detect_camera_work(const std::string& path) {
  camera::CameraRegistry registry = camera::load_camera_registry(camera::registry_path());
  DetectedCamera d = detect_camera_cached(path, registry);
  // A cached answer was noted when it was first recognised, so only fresh ones are written.
  if (d.guess.model_code && !d.from_cache) {
    settings::note_seen_camera(*d.guess.model_code, d.guess.label);
  }
  return CameraIdentity{
      d.guess.label,      std::string(camera::confidence_text(d.guess.confidence)),
      d.guess.model_code, d.guess.needs_registration,
      d.guess.note,       d.identity};
}

Result<OrderedJson> detect_camera_command(const Args& args, const Call&) {
  return to_json(detect_camera_work(args.text("path")));
}

}  // namespace kivo::main

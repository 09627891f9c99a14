// Naming the camera that wrote a card, with the identity the operator can name it under, through
// a per-drive cache that the drive list shares.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "camera/guess.h"
#include "camera/registry.h"
#include "main/answers.h"
#include "main/args.h"
#include "main/call.h"

namespace kivo::main {

struct DetectedCamera {
  camera::CameraGuess guess;  // guess.card_structure: a camera signature was found
  std::optional<std::string> identity;
  bool from_cache = false;
};

struct CameraCacheEntry {
  std::optional<std::uint32_t> serial;
  std::optional<std::uint64_t> total_bytes;  // the size the drive list last saw
  std::optional<DetectedCamera> camera;      // none: probed, and no camera card
};

// The path without trailing "/": "/media/u/CARD/" and "/media/u/CARD" share an entry.
std::string camera_cache_key(const std::string& path);
std::optional<CameraCacheEntry> camera_cache_entry(const std::string& key);
void store_camera_cache_entry(const std::string& key, CameraCacheEntry entry);
// Notes the size on the key's entry when it has this serial.
void note_camera_cache_total(const std::string& key, std::uint32_t serial, std::uint64_t total);
void clear_camera_cache();
// Keeps the entries whose key is in `keys`.
void prune_camera_cache(const std::set<std::string>& keys);

// "vsn:" and the serial in 16 lower-case hexadecimal digits.
std::string serial_identity(std::uint32_t serial);

DetectedCamera recognise_card_camera(const std::string& path,
                                     const camera::CameraRegistry& registry);
DetectedCamera detect_camera_cached(const std::string& path,
                                    const camera::CameraRegistry& registry);
CameraIdentity detect_camera_work(const std::string& path);

Result<OrderedJson> detect_camera_command(const Args& args, const Call& call);

}  // namespace kivo::main

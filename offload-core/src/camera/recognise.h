// Naming the camera that wrote a card: from its folder structure, its file kinds, the model in
// its XML metadata and a vote over sampled files; and a quick test of whether a drive is a
// camera card at all.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "camera/guess.h"
#include "camera/registry.h"

namespace kivo::camera {

// Tries the path, then each parent up to its volume root; "Source_01" when none answers.
CameraGuess recognise_camera(const std::filesystem::path& card, const CameraRegistry& registry);
// Nothing when this folder says nothing about the camera.
std::optional<CameraGuess> recognise_at_level(const std::filesystem::path& folder,
                                              const CameraRegistry& registry);
// "/" or a mount point (the empty path too): where the climb of recognise_camera stops.
bool is_volume_root(const std::filesystem::path& path);

struct Extensions {
  std::set<std::string> files;    // of entries that are not plain folders (links included)
  std::set<std::string> folders;  // of folders that are not links
};
// The ASCII lower-case extensions of the folder's direct entries.
Extensions top_level_extensions(const std::filesystem::path& folder);

// From folder tests and listings only, never file contents: worth a full recognition?
bool looks_like_camera_card(const std::filesystem::path& card);

}  // namespace kivo::camera

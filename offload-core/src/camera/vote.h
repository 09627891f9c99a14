// Naming the camera of one folder by a vote over the metadata of a few sampled files.
#pragma once

#include <filesystem>
#include <optional>

#include "camera/guess.h"
#include "camera/registry.h"

namespace kivo::camera {

// Up to 12 samples (3 of the folder, then up to 3 of each subfolder in path order) are read;
// the most frequent model wins and is named through the registry or its maker's rule.
// Nothing when no sample gave a model or maker, or the winner names no maker.
std::optional<CameraGuess> camera_from_media(const std::filesystem::path& folder,
                                             const CameraRegistry& registry);

}  // namespace kivo::camera

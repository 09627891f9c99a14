// Where each card file lands below the card's folder on a destination. A full copy keeps the
// card's tree. A media-only copy files the footage flat, each clip with the sidecars whose names
// begin with its stem, thumbnails under "thumbs/", and renames a whole bundle (stem + "_2", ...)
// when a name is taken already, letters compared without regard to ASCII case.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kivo::clips {

struct RenamedBundle {
  std::string folder;  // card-relative, "/" between folders; empty at the top level
  std::string stem;
  std::string new_stem;
  friend bool operator==(const RenamedBundle&, const RenamedBundle&) = default;
};

struct CopyPlan {
  std::vector<RenamedBundle> renamed_bundles;  // in the order bundles were placed
  std::vector<std::string> left_on_card;       // card-relative paths, in list order
  // Card-relative path -> path below the card folder ("/" between folders everywhere).
  std::map<std::string, std::string> destinations;
  std::uint64_t clip_files = 0;   // files placed in media mode
  std::uint64_t media_files = 0;  // media files among them
  bool media_only = false;
};

// The name up to its last "."; none without one, or when it is the first character.
std::optional<std::string> clip_stem(std::string_view name);
// THUMB, THMBNL, THUMBS, THUMBNAIL or THUMBNAILS as the last folder name, any ASCII case.
bool is_thumbnail_folder(std::string_view folder);

// For the listed card files (relative paths). In media mode a card whose structure must stay
// whole is refused (kind invalid input) with the reason of `kept_structure_reason`.
Result<CopyPlan> build_copy_plan(const std::filesystem::path& root,
                                 std::span<const std::filesystem::path> files, bool media_mode);

}  // namespace kivo::clips

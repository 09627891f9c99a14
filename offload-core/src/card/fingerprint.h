// A card's listing condensed to one text: which files it holds, their sizes and write times.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kivo::card {

// 32 lower-case hex digits (XXH3-128); nothing when the card cannot be walked. Hidden files and
// everything inside hidden folders are left out; no file content is read.
std::optional<std::string> compute_card_fingerprint(const std::filesystem::path& root);

}  // namespace kivo::card

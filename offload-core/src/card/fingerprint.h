// A card's listing condensed to one text: which files it holds, their sizes and write times.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "card/walk.h"

namespace kivo::card {

// 32 lower-case hex digits (XXH3-128); nothing when the card cannot be walked. Hidden files and
// everything inside hidden folders are left out; no file content is read.
std::optional<std::string> compute_card_fingerprint(const std::filesystem::path& root);
// The same of the files a walk of the card gave.
std::string card_fingerprint_of(const std::filesystem::path& root,
                                const std::vector<CardFile>& files);

}  // namespace kivo::card

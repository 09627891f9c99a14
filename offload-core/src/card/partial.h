// Copies in progress carry ".kivo-partial" after their name until they verify; the next run
// into a card folder clears what an interrupted one left.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

namespace kivo::card {

inline constexpr std::string_view kPartialSuffix = ".kivo-partial";

std::filesystem::path partial_name(const std::filesystem::path& dest_file);
bool has_partial_suffix(std::string_view name);

// Removes every partial copy below the card folder (no skip list, links untouched) whose
// relative path ("/" between folders) is not in `keep`; answers how many were removed.
std::uint64_t clear_partial_copies(const std::filesystem::path& card_folder,
                                   const std::unordered_set<std::string>& keep);

}  // namespace kivo::card

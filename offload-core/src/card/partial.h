// Copies in progress carry ".kivo-partial" after their name until they verify; the next run
// into a card folder clears what an interrupted one left.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/file_system.h"

namespace kivo::card {

inline constexpr std::string_view kPartialSuffix = ".kivo-partial";

// NAME.kivo-partial, in the same folder. A name too long to take the suffix within the 255
// bytes a file name may have gets ".kivo-" and the XXH3-128 of the name (32 hex digits) in
// front of the suffix instead: the clean-up still knows it by its suffix.
inline constexpr std::size_t kMaxNameBytes = 255;
std::filesystem::path partial_name(const std::filesystem::path& dest_file);
bool has_partial_suffix(std::string_view name);

// Removes every partial copy below the card folder (no skip list, links and other mounts
// untouched) whose relative path ("/" between folders) is not in `keep`, through `files`;
// answers how many were removed. A partial name that is a second name of the file under the
// name it was made for (remove_second_name of file_system.h: a filing by a link and an unlink
// cut before the unlink) goes too, and that file stays.
std::uint64_t clear_partial_copies(const std::filesystem::path& card_folder,
                                   const std::unordered_set<std::string>& keep,
                                   platform::FileSystem& files);

}  // namespace kivo::card

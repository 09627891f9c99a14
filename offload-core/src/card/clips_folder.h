// The folder inside a finished copy that holds its footage, for the summary to open.
#pragma once

#include <filesystem>

namespace kivo::card {

// The folder with the most bytes directly in it (down to 10 levels, dot-names, "_verification"
// and partial copies passed over); similar siblings answer their common parent when that
// parent holds no files itself. Never fails: without such a folder, the card folder.
std::filesystem::path find_clips_folder(const std::filesystem::path& card_folder);

}  // namespace kivo::card

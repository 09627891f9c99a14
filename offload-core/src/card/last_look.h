// The card files a run counts, looked at once more before its verdict: a file written to, cut,
// replaced or removed on the card after its copies were made shows another state now, and its
// copies then hold what it was, not what it is.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "card/walk.h"
#include "platform/file_system.h"

namespace kivo::card {

struct LastLook {
  std::vector<std::size_t> changed;  // another state now (or none known to compare with)
  std::vector<std::size_t> gone;     // no longer there, or not to be looked at
};

// One stat of each file `which` names (indexes into `files` and `copied_from`), in that order,
// against the state its copies were made from (by same_file_state, with inode numbers and
// change times only where the card's file system keeps them).
LastLook look_once_more(const std::filesystem::path& source, const std::vector<CardFile>& files,
                        const std::vector<std::optional<platform::FileState>>& copied_from,
                        const std::vector<std::size_t>& which, platform::FileSystem& fs);

}  // namespace kivo::card

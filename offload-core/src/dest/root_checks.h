// Checks on the folder paths the operator chose as destinations. Purely textual: neither
// touches the file system.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace kivo::dest {

// Refuses a path with a "." or ".." step, which may not lead to the folder the operator sees
// (kind invalid input, with the text to show).
Status check_root(const std::filesystem::path& path);

// True when `path` lies strictly inside `root`, both brought to a lexical normal form and
// compared on whole components, byte for byte.
bool path_within(const std::filesystem::path& root, const std::filesystem::path& path);
// The same, or `path` is `root` itself.
bool path_at_or_within(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace kivo::dest

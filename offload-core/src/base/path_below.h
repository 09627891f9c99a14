// Whether one path lies below another, compared on whole names: "/media/u/CARD2" is not below
// "/media/u/CARD". Purely textual: nothing on the file system is looked at.
#pragma once

#include <filesystem>
#include <string_view>

namespace kivo {

// Both paths are taken in their lexical normal form: empty and "." names left out, ".." taking
// the name before it away (dropped at the root, kept at the start of a relative path). An
// absolute path never lies below a relative one; a relative path with no names ("" or ".") holds
// every other path. Names compare byte for byte.

// `p` is `base` or lies below it.
bool at_or_below(const std::filesystem::path& base, const std::filesystem::path& p);
// `p` lies strictly below `base`.
bool lies_below(const std::filesystem::path& base, const std::filesystem::path& p);

// The same of paths held as text, for callers that have no path objects: a path with no ".."
// name is compared in place, with nothing allocated.
bool at_or_below_text(std::string_view base, std::string_view p);
bool lies_below_text(std::string_view base, std::string_view p);

}  // namespace kivo

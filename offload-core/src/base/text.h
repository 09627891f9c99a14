// Small text helpers shared by every room.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kivo {

// Valid UTF-8 as is; each maximal invalid byte sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool valid_utf8(std::string_view bytes);
// A path as operator text (paths are bytes on Linux).
std::string path_text(const std::filesystem::path& p);

std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
// Strips ASCII and Unicode white space (as the UI's trim does) from both ends.
std::string_view trim(std::string_view s);

}  // namespace kivo

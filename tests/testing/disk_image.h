// Filesystem image files made by the real formatting tools, for the card-start tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kivo::testing {

enum class ImageKind { kFat32, kExfat };
// An image of `mib` MiB made by mkfs.vfat (with this serial) or mkfs.exfat. An empty text on
// success, else why not.
std::string make_image(const std::filesystem::path& file, ImageKind kind, std::string_view label,
                       std::string_view serial_hex, int mib);

}  // namespace kivo::testing

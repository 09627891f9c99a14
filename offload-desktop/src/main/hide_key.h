// The key under which a hidden drive is kept in the settings: "vol:" and the volume serial in
// lower-case hexadecimal without leading zeros, or "path:" and the drive's path when it has
// no serial.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kivo::main {

std::string hide_key(const std::string& path);
// The same from a serial already read.
std::string hide_key_of(std::optional<std::uint32_t> serial, const std::string& path);

}  // namespace kivo::main

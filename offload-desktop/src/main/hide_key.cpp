/*
 * Reads the volume serial anew at each call, so the key follows the volume rather than its mount
 * point.
 */
#include "main/hide_key.h"

#include <fmt/format.h>

#include "volume/volume_info.h"

namespace kivo::main {

std::string hide_key_of(std::optional<std::uint32_t> serial, const std::string& path) {
  // The presence of a serial decides, not its value: 0 gives "vol:0".
  if (serial) return fmt::format("vol:{:x}", *serial);
  return "path:" + path;
}

std::string hide_key(const std::string& path) {
  return hide_key_of(volume::volume_serial(path), path);
}

}  // namespace kivo::main

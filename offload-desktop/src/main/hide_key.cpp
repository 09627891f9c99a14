#include "main/hide_key.h"

#include <fmt/format.h>

#include "volume/volume_info.h"

namespace kivo::main {

std::string hide_key(const std::string& path) {
  if (auto serial = volume::volume_serial(path)) return fmt::format("vol:{:x}", *serial);
  return "path:" + path;
}

}  // namespace kivo::main

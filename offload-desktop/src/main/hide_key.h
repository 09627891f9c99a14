// The key under which a drive is hidden from the drive list.
#pragma once

#include <string>

namespace kivo::main {

// "vol:" and the volume serial of the volume that holds the path, in lower-case hexadecimal
// without leading zeros; "path:" and the path exactly as given when no serial can be read.
std::string hide_key(const std::string& path);

}  // namespace kivo::main

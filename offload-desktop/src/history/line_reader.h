// Reads a text file line by line through a small buffer, stopping at the first line that
// cannot be read.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace kivo::history {

struct Lines {
  // Text between line ends, a trailing "\r" removed; a last line without a line end counts.
  std::vector<std::string> lines;
  // False when reading stopped early: an I/O error or a line that is not UTF-8.
  bool whole = true;
};

// Fails only when the file cannot be opened.
Result<Lines> read_lines(const std::filesystem::path& p);

}  // namespace kivo::history

// For tests: a run's warnings, one a line and their names without their marks, and whether any
// of them holds a text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace kivo::card::testing {

inline std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += plain_text(s) + "\n";
  return out;
}

inline bool holds(const std::vector<std::string>& v, std::string_view needle) {
  return joined(v).find(needle) != std::string::npos;
}

}  // namespace kivo::card::testing

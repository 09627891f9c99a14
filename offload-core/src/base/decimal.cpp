/*
 * Builds the value digit by digit and gives up at the first character or step that does not fit.
 */
#include "base/decimal.h"

namespace kivo {

std::optional<std::uint64_t> parse_decimal_u64(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned overflow wraps silently: at v =
    // 1844674407370955161 a digit 5 passes and 6 fails.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace kivo

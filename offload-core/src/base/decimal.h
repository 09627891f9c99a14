// Unsigned decimal numbers as the records we keep write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kivo {

// At most one leading "+", then one or more digits with a value that fits 64 bits; anything
// else (blanks, a sign alone, "-") is none.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view s);

}  // namespace kivo

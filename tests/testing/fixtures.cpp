/*
 * Builds big-endian numbers and boxes as raw byte strings, the wider numbers put together from the
 * narrower ones.
 */
#include "testing/fixtures.h"

namespace kivo::testing {

std::string be16_bytes(std::uint16_t v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string be32_bytes(std::uint32_t v) { return be16_bytes(v >> 16) + be16_bytes(v & 0xFFFF); }

std::string be64_bytes(std::uint64_t v) {
  return be32_bytes(static_cast<std::uint32_t>(v >> 32)) +
         be32_bytes(static_cast<std::uint32_t>(v));
}

std::string box(std::string_view type, std::string_view payload) {
  // The size counts itself and the type, 4 bytes each: a 3-byte payload gives 11. `type` must
  // therefore be 4 characters.
  return be32_bytes(static_cast<std::uint32_t>(8 + payload.size())) + std::string(type) +
         std::string(payload);
}

std::string full_box(std::string_view type, std::string_view payload) {
  return box(type, std::string(4, '\0') + std::string(payload));
}

}  // namespace kivo::testing

// Building camera-file fixtures: the real tools that write them run through command.h; here are
// the few structures no tool writes (boxes of the ISO base media file format, big-endian fields).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "testing/command.h"

namespace kivo::testing {

std::string be16_bytes(std::uint16_t v);
std::string be32_bytes(std::uint32_t v);
std::string be64_bytes(std::uint64_t v);
// A box: 32-bit size, type, payload.
std::string box(std::string_view type, std::string_view payload);
// A full box: version and flags (4 zero bytes) before the payload.
std::string full_box(std::string_view type, std::string_view payload);

}  // namespace kivo::testing

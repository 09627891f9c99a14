// Building camera-file fixtures: running the real tools that write them, and the few
// structures no tool writes (boxes of the ISO base media file format, big-endian fields).
#pragma once

#include "testing/command.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kivo::testing {

// Runs a shell command line (output discarded); its exit status.
int run_status(const std::string& command);
// Runs a shell command line; what it printed on standard output, without the last line end.
std::string command_output(const std::string& command);

std::string be16_bytes(std::uint16_t v);
std::string be32_bytes(std::uint32_t v);
std::string be64_bytes(std::uint64_t v);
// A box: 32-bit size, type, payload.
std::string box(std::string_view type, std::string_view payload);
// A full box: version and flags (4 zero bytes) before the payload.
std::string full_box(std::string_view type, std::string_view payload);

}  // namespace kivo::testing

// Building camera-file fixtures: running the real tools that write them, and the few
// structures no tool writes (boxes of the ISO base media file format, big-endian fields).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kivo::testing {

// Whether a program is on the PATH.
bool have_tool(std::string_view name);
// Runs a shell command line (output discarded); its exit status.
int run_command(const std::string& command);
// Runs a shell command line; what it printed on standard output, without the last line end.
std::string command_output(const std::string& command);
// A file path quoted for the shell.
std::string shell_quote(std::string_view s);

std::string be16_bytes(std::uint16_t v);
std::string be32_bytes(std::uint32_t v);
std::string be64_bytes(std::uint64_t v);
// A box: 32-bit size, type, payload.
std::string box(std::string_view type, std::string_view payload);
// A full box: version and flags (4 zero bytes) before the payload.
std::string full_box(std::string_view type, std::string_view payload);

}  // namespace kivo::testing

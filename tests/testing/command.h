// Running the outside tools that tests check our work with (blkid, fsck, mkfs, losetup).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kivo::testing {

struct CommandResult {
  int exit_code = -1;  // -1 when it could not run or was killed
  std::string output;  // standard output and standard error
};

// Runs `line` with /bin/sh; every argument that comes from a test is quoted with shell_quote.
CommandResult run_command(const std::string& line);
// What `line` printed on standard output (standard error dropped), without the last line ends.
std::string command_output(const std::string& line);
std::string shell_quote(std::string_view arg);
bool have_tool(std::string_view name);

// The checks our files must pass with tools we did not write: `xxhsum -H2` of a file (its 32
// hex digits; empty when it cannot be read) and `xmllint --schema` against the ASC MHL schema.
std::string xxhsum_h2(const std::filesystem::path& file);
bool valid_mhl(const std::filesystem::path& manifest);

enum class ImageKind { kFat32, kExfat };
// A filesystem image file of `mib` MiB made by mkfs.vfat / mkfs.exfat, or an empty text on
// success and the tool's complaint on failure.
std::string make_image(const std::filesystem::path& file, ImageKind kind, std::string_view label,
                       std::string_view serial_hex, int mib);

}  // namespace kivo::testing

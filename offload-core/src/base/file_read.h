// Whole-file reads of small files: the text files we own (settings, records, journals), the
// markers that outside hands may have made, and system attribute files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

#include "base/error.h"

namespace kivo {

inline constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";
inline constexpr std::size_t kAnySize = std::numeric_limits<std::size_t>::max();

// The file's bytes, or the system's error (kSystem with errno). Anything that is not a regular
// file is refused (a FIFO would block the reader: EINVAL; a folder: EISDIR), and so is a file of
// more than `max_bytes` (EFBIG), without reading it whole.
Result<std::string> read_whole_file(const std::filesystem::path& p,
                                    std::size_t max_bytes = kAnySize);
// As read_whole_file; bytes that are not UTF-8 fail with kNotUtf8.
Result<std::string> read_utf8_file(const std::filesystem::path& p);
// The first line of a small file without its line end (a sysfs or proc attribute); empty when
// the file cannot be read.
std::string read_first_line(const std::filesystem::path& p);
// The error of a read whose file (or a folder on its path) is not there.
bool is_not_found(const Error& e);

}  // namespace kivo

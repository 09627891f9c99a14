// Whole-file reads of the small text files we own (settings, records, journals).
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace kivo {

inline constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

// The file's bytes, or the system's error (kSystem with errno).
Result<std::string> read_whole_file(const std::filesystem::path& p);
// As read_whole_file; bytes that are not UTF-8 fail with kNotUtf8.
Result<std::string> read_utf8_file(const std::filesystem::path& p);
// The error of a read whose file (or a folder on its path) is not there.
bool is_not_found(const Error& e);

}  // namespace kivo

// "manifest.mhl" (ASC MHL v2.0, XXH3-128), "checksums.csv" and ".complete".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time_format.h"
#include "platform/file_system.h"
#include "proof/file_record.h"

namespace kivo::proof {

inline constexpr std::string_view kToolVersion = "0.7.16";

std::string xml_escape(std::string_view text);
// Whether a name can stand in a manifest as it is and be read back the same: valid UTF-8
// without the characters XML 1.0 refuses (controls, U+FFFE, U+FFFF) or rewrites (CR).
bool xml_can_carry(std::string_view text);

// The manifest text for these records, created at `now` on host `host`.
// Characters of the host name that XML cannot carry become U+FFFD.
std::string manifest_mhl_text(const std::vector<FileRecord>& listed, const FileTime& now,
                              std::string_view host);
// Fails, leaving an older manifest in place, when a listed path cannot be carried.
Status write_manifest_mhl(const std::filesystem::path& file, const std::vector<FileRecord>& listed,
                          platform::FileSystem& fs);

std::string checksums_csv_text(const std::vector<FileRecord>& records, std::size_t destination);
Status write_checksums_csv(const std::filesystem::path& file,
                           const std::vector<FileRecord>& records, std::size_t destination,
                           platform::FileSystem& fs);

// ".complete": "complete" and LF, written whole.
Status write_complete_marker(const std::filesystem::path& verification_dir,
                             platform::FileSystem& fs);

}  // namespace kivo::proof

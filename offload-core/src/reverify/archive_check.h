// Re-checking an earlier backup against the "manifest.mhl" its offload left beside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file_system.h"

namespace kivo::reverify {

inline constexpr std::string_view kArchiveStopped = "archive check stopped - nothing was changed";

// Every manifest entry lands in exactly one of verified, mismatched and missing. Missing holds
// the entries that could not be checked: files not read back in full, and entries whose path
// or hash cannot be used, so that "N of N verified" never hides an unchecked file.
struct ArchiveCheck {
  std::vector<std::string> mismatched;  // manifest paths, in manifest order
  std::vector<std::string> missing;
  std::uint64_t total = 0;
  std::uint64_t verified = 0;
};

// (done, total, file): before each entry, and once at the end with done == total and "".
using ArchiveProgress =
    std::function<void(std::uint64_t done, std::uint64_t total, const std::string& file)>;

// Reads the manifest and re-hashes every file it lists, unbuffered, below `root` (default: the
// folder above the manifest's folder). Writes nothing. A `stop` ends the check wherever it is,
// in the manifest's read or inside a file, without waiting for a read that does not return;
// only regular files are opened, anything else counts as missing.
Result<ArchiveCheck> check_archive_manifest(const std::filesystem::path& manifest,
                                            const std::optional<std::filesystem::path>& root,
                                            const ArchiveProgress& progress,
                                            const std::atomic<bool>& stop,
                                            std::shared_ptr<platform::FileSystem> fs);

}  // namespace kivo::reverify

// The record of one card file that the offload routine keeps and the proof files list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/hash.h"
#include "base/time_format.h"

namespace kivo::proof {

struct FileRecord {
  std::filesystem::path path;  // below the card folder on every destination
  Hash128 hash;                // 0 when no destination took the file
  std::vector<bool> verified;  // one per given destination
  std::uint64_t size = 0;
  std::optional<FileTime> modified;  // the card file's last-write time
};

// A destination index beyond the list counts as not verified.
inline bool verified_on(const FileRecord& r, std::size_t destination) {
  return destination < r.verified.size() && r.verified[destination];
}

// The record's path as it is written in every proof file ("/" between folders).
std::string proof_path(const FileRecord& r);

}  // namespace kivo::proof

// The camera registry: display names for model codes and card identities, kept in a TSV file
// in the data folder and copied to a hidden folder at every destination root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file_system.h"

namespace kivo::camera {

// Codes a registry file keeps at most besides the built-in names, the newest; and the bytes their
// lines may take, which a code of long lines reaches first.
inline constexpr std::size_t kKeptCodes = 1000;
inline constexpr std::size_t kKeptBytes = 64 * 1024;
// Past this size, or twice kKeptCodes lines, the local file is rewritten with what it keeps
// (registrations append until then).
inline constexpr std::size_t kCompactBytes = 2 * kKeptBytes;

struct CameraRegistry {
  // The local file register_camera_name writes to; absent: registrations stay in memory.
  std::optional<std::filesystem::path> file_path;
  std::map<std::string, std::string> names;  // exact keys, in byte order
  // When each code's name was set, by a count that only grows; a code without one is as old as
  // the built-in names. What a bounded file keeps is the newest.
  std::map<std::string, std::uint64_t> set_at;
  std::uint64_t clock = 0;
  // The file as this registry last read or wrote it: a registration that finds it unchanged
  // needs no second read.
  struct FileSeen {
    std::uint64_t dev = 0, ino = 0, size = 0;
    std::int64_t mtime_ns = 0;
    std::uint64_t lines = 0;  // lines read
    bool whole = true;        // read to its end, no damaged line
  };
  std::optional<FileSeen> seen;
};

// BRENMO_OFFLOAD_REGISTRY when set, valid UTF-8 and not empty; else camera-registry.tsv in the
// data folder.
std::filesystem::path registry_path();
// <root>/.brenmo-offload/camera-registry.tsv (a dot-named folder is hidden already).
std::filesystem::path known_registry_path(const std::filesystem::path& destination_root);

std::map<std::string, std::string> builtin_model_names();

// The built-in names with the file's entries over them; file_path set to path. Of a file that
// names more codes than it keeps, the newest are taken.
CameraRegistry load_camera_registry(const std::filesystem::path& path);
// Merges the file's entries over registry.names, line by line (a code named anew counts as the
// newest); a missing or unreadable file adds nothing, a line that is not valid UTF-8 ends the
// reading.
void load_registry_file(CameraRegistry& registry, const std::filesystem::path& path);
std::optional<std::string> registry_lookup(const CameraRegistry& registry, std::string_view key);

// Stores the name, then appends its line to the registry file, under the registry lock. A key
// holding a tab or line break, or a name holding a line break, is refused: it would read back as
// other lines. A pair the registry already reads back writes nothing. The file is read again only
// when it changed since this registry read it; a file grown past kCompactBytes or twice
// kKeptCodes lines, or one damaged part-way, is rewritten with the codes it keeps, one line each,
// through a temporary file; a damaged one is first copied aside whole.
Status register_camera_name(CameraRegistry& registry, std::string key, std::string name);
// Rewrites the file whole through a temporary file and a rename: the built-in names the registry
// holds, in key order, then the codes it keeps, oldest first.
Status write_registry(const CameraRegistry& registry, const std::filesystem::path& path);

// Merges the copies of the destinations that pass the destination root check over the local
// file (later destinations win), rewrites the local file, and with push writes the merged
// registry to each such destination whose root is an existing folder on a plugged-in drive.
// Each copy is read and written from a handle of its destination folder (beneath.h): through a
// link or a mount point below it, nothing is read or written. A file read only up to a damaged
// line is copied aside before it is rewritten, and one that cannot be read (a link at its name,
// say) is left alone. Write failures are ignored; the merged registry is answered.
CameraRegistry sync_camera_registry(const std::filesystem::path& local,
                                    const std::vector<std::filesystem::path>& destinations,
                                    bool push, platform::FileSystem& files);

}  // namespace kivo::camera

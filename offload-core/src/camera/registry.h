// The camera registry: display names for model codes and card identities, kept in a TSV file
// in the data folder and copied to a hidden folder at every destination root.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file_system.h"

namespace kivo::camera {

struct CameraRegistry {
  // The local file register_camera_name writes to; absent: registrations stay in memory.
  std::optional<std::filesystem::path> file_path;
  std::map<std::string, std::string> names;  // exact keys, in byte order
};

// BRENMO_OFFLOAD_REGISTRY when set, valid UTF-8 and not empty; else camera-registry.tsv in the
// data folder.
std::filesystem::path registry_path();
// <root>/.brenmo-offload/camera-registry.tsv (a dot-named folder is hidden already).
std::filesystem::path known_registry_path(const std::filesystem::path& destination_root);

std::map<std::string, std::string> builtin_model_names();

// The built-in names with the file's entries over them; file_path set to path.
CameraRegistry load_camera_registry(const std::filesystem::path& path);
// Merges the file's entries over registry.names; a missing or unreadable file adds nothing,
// a line that is not valid UTF-8 ends the reading.
void load_registry_file(CameraRegistry& registry, const std::filesystem::path& path);
std::optional<std::string> registry_lookup(const CameraRegistry& registry, std::string_view key);

// Stores the name, then appends its line to the registry file, under the registry lock. A key
// holding a tab or line break, or a name holding a line break, is refused: it would read back as
// other lines. A pair the registry already reads back (the file's entry for the code, else the
// built-in one) writes nothing. A file that holds many lines no one reads (older names of a
// code), or one damaged part-way, is rewritten with one line per code through a temporary file;
// a damaged one is first copied aside whole.
Status register_camera_name(CameraRegistry& registry, std::string key, std::string name);
// Rewrites the file whole, sorted by key, through a temporary file and a rename.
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
                                    bool push,
                                    platform::FileSystem& files = platform::real_files());

}  // namespace kivo::camera

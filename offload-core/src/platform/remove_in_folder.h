// Removing a file that must lie directly in one given folder, whatever path names it.
#pragma once

#include <filesystem>

namespace kivo::platform {

enum class Removal {
  kSkipped,  // not a file directly in the folder: nothing was touched
  kRemoved,
  kFailed,  // it was such a file, and unlinking it failed
};

// Removes the entry `path` names when the folder holding it is `folder` itself (the same folder
// on disk, however either path is spelt: a link to another folder or a ".." does not pass) and
// the entry is a regular file or a symbolic link. A link is removed, never what it points to.
// The folder is opened once and the entry checked and unlinked through it, so a folder swapped
// for a link in between cannot redirect the removal.
Removal remove_file_in_folder(const std::filesystem::path& folder,
                              const std::filesystem::path& path);

}  // namespace kivo::platform

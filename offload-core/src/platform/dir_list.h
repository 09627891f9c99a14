// Folder listings for the card walks and searches: each entry's name and what it is, with
// symbolic links and the roots of other mounted filesystems told apart from plain folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace kivo::platform {

enum class EntryType : std::uint8_t {
  kFile,    // a regular file
  kFolder,  // a folder on the same filesystem as the one listed
  kLink,    // a symbolic link, or a folder that is the root of another mount: never followed
  kSpecial  // a FIFO, socket or device node: never opened as a file
};

struct DirEntry {
  std::string name;  // bytes, as the filesystem holds them
  EntryType type = EntryType::kFile;
  std::uint64_t size = 0;  // files only, and only when sizes were asked for
  int error = 0;  // errno when the entry's metadata could not be read; type and size are then void
};

struct ListOptions {
  bool file_sizes = false;
  // Called after each entry read: a walk's sign of life on a slow drive.
  std::function<void()> on_entry = nullptr;
};

// The entries of one folder ("." and ".." left out), in the order the filesystem gives them.
// Fails when the folder cannot be opened or read, and (ENOTSUP) for a folder of the kernel's own
// pseudo filesystems (/proc, /sys, ...): no walk goes through what they make up.
Result<std::vector<DirEntry>> list_dir(const std::filesystem::path& dir,
                                       const ListOptions& options = {});

// A folder (following links), as a search that tests a fixed path asks.
bool is_folder(const std::filesystem::path& p);

}  // namespace kivo::platform

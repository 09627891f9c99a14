// Where an open handle is, asked of the handle itself rather than of any path that led to it: a
// path can be mounted over, unmounted, or swapped for a link after the handle was taken.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/error.h"
#include "platform/file_ops.h"

namespace kivo::platform {

struct HandlePlace {
  FileIdentity identity;      // its device, inode and mount ID (0 where the kernel does not tell)
  bool removed = false;       // no name leads to it any more
  std::uint32_t fs_type = 0;  // its file system's type (statfs f_type); 0 where it cannot tell
  // The kernel's path for it now (path_of_handle), from this process's root where its mount can
  // be reached from there; from another mount namespace's root where it lies in that one.
  std::optional<std::filesystem::path> path;
};
Result<HandlePlace> place_of(int fd);

// Whether `path` (a link at its end followed, as hold_folder follows one) leads to what `fd`
// holds: the same mount, device and inode.
bool leads_to(const std::filesystem::path& path, int fd);

}  // namespace kivo::platform

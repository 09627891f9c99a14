// A destination folder held by a handle, and the paths below it reached from that handle alone:
// no symbolic link below it is followed, no mount point below it crossed and nothing outside it
// named, so what is written and read back there lies inside the folder, on its own file system.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/entry_info.h"
#include "platform/fd.h"

namespace kivo::platform {

struct HeldFolder {
  std::filesystem::path path;    // as given, lexically normal, no trailing separator
  std::shared_ptr<const Fd> fd;  // O_PATH | O_DIRECTORY; a link at the path itself was followed
  FileIdentity identity;         // its mount ID 0 where the kernel does not tell
};

// The folder the path names now.
Result<HeldFolder> hold_folder(const std::filesystem::path& path);

// The openat2 system call; a test gives one that answers ENOSYS, as an older kernel does.
using Openat2Call = long (*)(int dir, const char* path, void* how, std::size_t size);

struct Beneath {
  const HeldFolder* root = nullptr;
  Openat2Call openat2 = nullptr;  // nullptr: the kernel's
};

// `rel` (relative; "." steps are ignored, ".." is refused) opened below the root with `flags`.
// A link or a mount point on the way, or at `rel` itself, fails with ELOOP or EXDEV and an
// obstacle that names it (card/obstacles.h words it).
Result<Fd> open_beneath(const Beneath& b, const std::filesystem::path& rel, int flags,
                        mode_t mode = 0);

// The names of `rel` as open_below takes them, joined by "/": empty and "." names left out;
// nullopt when one is "..".
std::optional<std::string> clean_names(std::string_view rel);
// Two such texts as one.
std::string joined_names(std::string_view a, std::string_view b);

// `rel` below `from`, an open folder at `from_rel` below the root, opened as open_beneath opens
// it: a link or a mount point on the way from `from`, or at `rel` itself, fails the same way.
// Both are names joined by "/", with no empty, "." or ".." name; "" is the folder itself.
Result<Fd> open_below(const Beneath& b, int from, std::string_view from_rel, std::string_view rel,
                      int flags, mode_t mode = 0);

// What the entry `name` in `folder` (open, at `folder_rel` below the root) is, without opening
// it or following it: a link there, or a mount point, fails as open_below fails on it.
Status look_below(const Beneath& b, int folder, std::string_view folder_rel, std::string_view name,
                  struct stat& st);

// Whether the run may truncate, write, replace or remove what `name` in the open folder `dir`
// holds: nothing, or a regular file with one link on the root's own mount (without a root: on
// any mount). Anything else fails with an obstacle that names it (`at`, its path) and says what
// it is: a link, a mount point, a folder, a file with other names (hard links), or no file at all.
// An empty folder on the root's mount may be removed when `folder_ok`.
Status may_change_at(const HeldFolder* root, int dir, const char* name,
                     const std::filesystem::path& at, bool folder_ok = false);
// The same for a file the run opened for writing, before it writes: what the open reached.
Status may_change_open(const HeldFolder* root, int fd, const std::filesystem::path& at);

// Whether an error of the calls above says something stood in the way: a link, a mount point,
// or an entry the run may not change.
bool met_link_or_mount(const Error& e);
// Of those, a mount point.
bool met_mount_point(const Error& e);

// The error of a folder that files were put in through its handle and that no longer lies at its
// path (moved away, or another folder put there), and whether an error is that one.
Error moved_away(const std::filesystem::path& folder);
bool moved_away(const Error& e);

}  // namespace kivo::platform

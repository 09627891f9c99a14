// What one entry of a folder is, as the kernel's statx tells it: the one place its answer is
// read, and the identity a file or folder is known by.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>

#include "base/error.h"

namespace kivo::platform {

// Which file or folder something is: its device, inode and the mount that holds it. A mount ID
// of 0 means the kernel did not tell (before Linux 5.8); it compares as any other value, so an
// identity without one equals only another without one.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t mount_id = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The same file by device and inode alone, on whichever mount (a bind mount shows one file on
// two).
inline bool same_inode(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}

struct EntryInfo {
  std::uint32_t mask = 0;   // the STATX_* fields the kernel filled in; the others are 0
  std::uint32_t mode = 0;   // type and permission bits
  bool mount_root = false;  // the root of a mount, where the kernel tells (bind mounts too)
  std::uint32_t links = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint64_t size = 0;
  struct timespec accessed {};
  struct timespec modified {};
  struct timespec changed {};
  FileIdentity identity;  // the mount ID where the kernel gives it (STATX_MNT_ID in `mask`)
  bool link() const { return S_ISLNK(mode); }  // a symbolic link (not followed)
};

// statx(2) of `name` in `dir` (AT_FDCWD, or a folder's descriptor) with `flags` (AT_*),
// asking for the `want` fields (STATX_*).
Result<EntryInfo> entry_info(int dir, const char* name, int flags, unsigned want);

}  // namespace kivo::platform

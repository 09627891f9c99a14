// Renames and file times for finished copies.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"
#include "base/time_format.h"

namespace kivo::platform {

// rename(2): replaces a file of the target name.
Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
// Fails with EEXIST when the target exists: renameat2(RENAME_NOREPLACE), else link + unlink
// where the filesystem refuses the flag.
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Sets the last-write time (the access time is left alone). Linux has no settable creation time.
Status set_modified_time(const std::filesystem::path& p, const FileTime& t);
// The last-write time and size of a file (following links).
struct FileStat {
  std::uint64_t size = 0;
  FileTime modified;
  bool regular = false;
};
Result<FileStat> stat_file(const std::filesystem::path& p);
// The same without following a link: a link is never `regular`.
Result<FileStat> lstat_file(const std::filesystem::path& p);

// Which folder (or file) a path is: its device, inode and the mount that holds it (0 where the
// kernel does not tell). A drive unplugged or unmounted under a run shows another identity at the
// same path, or none: its bare mount point on the disk below.
struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t mount_id = 0;
  friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
};
Result<FolderIdentity> folder_identity(const std::filesystem::path& p);
// Creates the missing folders of `rel` below `base`, each one relative to the folder above it,
// so nothing is made anywhere else should `base` go away meanwhile. Answers false, making
// nothing, when `base` is gone or no longer the folder `id` names.
Result<bool> make_folders_below(const std::filesystem::path& base, const FolderIdentity& id,
                                const std::filesystem::path& rel);

}  // namespace kivo::platform

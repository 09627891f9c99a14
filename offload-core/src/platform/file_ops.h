// Renames and file times for finished copies.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"
#include "base/time_format.h"
#include "platform/entry_info.h"

namespace kivo::platform {

// rename(2) of `from` in the folder `from_dir` (a descriptor, or AT_FDCWD) to `to` in `to_dir`:
// replaces a file of the target name.
Status rename_replacing_at(int from_dir, const char* from, int to_dir, const char* to);
// Copies `from` into a new file `to` (O_EXCL, no link followed) and flushes it; on any failure
// `to` is removed again.
Status copy_file_exclusive_at(int from_dir, const char* from, int to_dir, const char* to);
// What rename_no_replace_at does where the filesystem takes neither the no-replace flag nor hard
// links (FAT and exFAT through FUSE).
enum class NoLinks {
  // Checks that the target is free, then renames: the file stays the same file (the engine's
  // verified copies), at the price of a short race with another writer.
  kCheckThenRename,
  // Creates the target with O_EXCL and copies the bytes into it (flushed), then removes the
  // source; a failed copy removes the target again, so no other file is ever replaced and no
  // partial file is left.
  kCopyExclusive,
};
// The system calls rename_no_replace_at makes, for tests that play a filesystem that refuses them.
struct RenameCalls {
  int (*renameat2)(int, const char*, int, const char*, unsigned) = nullptr;  // nullptr: the real
  int (*linkat)(int, const char*, int, const char*, int) = nullptr;          // nullptr: ::linkat
};
// Fails with EEXIST when the target exists: renameat2(RENAME_NOREPLACE), else link + unlink
// where the filesystem refuses the flag, else as `no_links` says.
Status rename_no_replace_at(int from_dir, const char* from, int to_dir, const char* to,
                            NoLinks no_links = NoLinks::kCheckThenRename,
                            const RenameCalls& calls = {});
// Whether the open files `a` and `b` are one file under those two names and no other: the same
// device and inode with exactly two links. `by_bytes`, for a drive whose inode numbers tell
// nothing of that (FUSE servers on libfuse 2, sshfs): two plain files of one size and the same
// bytes, neither with more than two links.
Result<bool> two_names_of_one_file(int a, int b, bool by_bytes);
// Sets the last-write time of `name` in the folder `dir` (the access time is left alone); a link
// is not followed. Linux has no settable creation time.
Status set_modified_time_at(int dir, const char* name, const FileTime& t);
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
using FolderIdentity = FileIdentity;
Result<FolderIdentity> folder_identity(const std::filesystem::path& p);
// The same of what an open handle holds now.
Result<FolderIdentity> identity_of(int fd);

}  // namespace kivo::platform

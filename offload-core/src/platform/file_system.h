// The engine's file access, behind one seam (tests inject faults through it).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/time_format.h"
#include "platform/beneath.h"
#include "platform/file_ops.h"
#include "platform/lock_file.h"

namespace kivo::platform {

// What tells one state of a file from another: which file it is, its size, its last-write
// time and its last status change. A file appended to, cut short or replaced under its name
// shows another state; so does one rewritten in place with its last-write time put back, where
// the file system keeps change times. Compare two with same_file_state.
struct FileState {
  std::uint64_t device = 0;  // which mount it was seen on; not compared
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_secs = 0;
  std::uint32_t modified_nanos = 0;
  std::int64_t changed_secs = 0;  // ctime
  std::uint32_t changed_nanos = 0;
};

// Whether a file system (by its statfs type) keeps a file's inode number and change time for
// the file's life. FAT and exFAT number an inode afresh each time it is read back into memory,
// and their change times live only there; FUSE file systems answer as their daemon pleases. A
// type not known here counts as not keeping them.
bool keeps_file_identity(std::uint32_t fs_type);
// A FUSE file system (statfs type), device-backed or not.
bool is_fuse_type(std::uint32_t fs_type);

// Whether `now` shows the file `before` showed: the same size and last-write time, and with
// `identity_kept` also the same inode number and change time (on whichever device number the
// volume is mounted now).
bool same_file_state(const FileState& before, const FileState& now, bool identity_kept);

// A file being written: whole writes, then a flush to the disk.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes every byte, repeating partial writes and retrying EINTR; a write that accepts no
  // bytes fails with "failed to write whole buffer".
  virtual Status append(const std::byte* data, std::size_t len) = 0;
  virtual Status sync() = 0;  // fsync
};

// An ordinary cached, sequential read.
class SequentialFile {
 public:
  virtual ~SequentialFile() = default;
  // Reads at most len bytes; 0 means end of file.
  virtual Result<std::size_t> read(std::byte* buf, std::size_t len) = 0;
  // The open file's state (fstat).
  virtual Result<FileState> state() const = 0;
};

// A read that bypasses the page cache where the filesystem allows it (O_DIRECT). Buffers
// passed to read() must be aligned to kDirectAlign and len a multiple of it.
class UnbufferedFile {
 public:
  virtual ~UnbufferedFile() = default;
  virtual std::uint64_t size() const = 0;  // size when opened
  virtual Result<std::size_t> read(std::byte* buf, std::size_t len) = 0;
  // False when the filesystem refused O_DIRECT and the read fell back to the page cache
  // (after fdatasync + POSIX_FADV_DONTNEED): the bytes may then have come from memory.
  virtual bool cache_bypassed() const = 0;
  // The open file's state (fstat): which file was read.
  virtual Result<FileState> state() const = 0;
};

inline constexpr std::size_t kDirectAlign = 4096;

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // O_CREAT|O_EXCL: fails when a file of that name exists.
  virtual Result<std::unique_ptr<WritableFile>> create_new(const std::filesystem::path& p) = 0;
  virtual Result<std::unique_ptr<SequentialFile>> open_read(const std::filesystem::path& p) = 0;
  virtual Result<std::unique_ptr<UnbufferedFile>> open_unbuffered(
      const std::filesystem::path& p) = 0;
  // The state of the file the path names now (stat, following links; below a held folder no
  // link is followed).
  virtual Result<FileState> state_of(const std::filesystem::path& p) = 0;
  // Whether anything stands at the name (a link is not followed): a missing folder on the way is
  // none.
  virtual Result<bool> exists(const std::filesystem::path& p) = 0;
  // The type of the file system that holds the path (statfs f_type).
  virtual Result<std::uint32_t> file_system_type(const std::filesystem::path& p) = 0;

  // The steps that file, record and prove a copy. Each is one call here, never one per chunk.
  // With `replace` false the rename fails with EEXIST when `to` exists.
  virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to,
                        bool replace) = 0;
  // The folder and every missing one above it.
  virtual Status create_folders(const std::filesystem::path& p) = 0;
  // Creates the missing folders of `rel` below `base`, each one from the handle of the folder
  // above it, so nothing is made anywhere else should `base` go away meanwhile. Answers false,
  // making nothing, when `base` is gone or no longer the folder `id` names.
  virtual Result<bool> make_folders_below(const std::filesystem::path& base,
                                          const FolderIdentity& id,
                                          const std::filesystem::path& rel) = 0;
  // Removes a file (or an empty folder); a missing one is no error.
  virtual Status remove(const std::filesystem::path& p) = 0;
  // Removes `name` when it and `other`, in the same folder, are one file under those two names
  // and no other (two_names_of_one_file of file_ops.h, `by_bytes` as there): what a copy filed
  // by a link and an unlink leaves when the unlink never came. Answers whether it removed it;
  // anything else stays as it is.
  virtual Result<bool> remove_second_name(const std::filesystem::path& name,
                                          const std::filesystem::path& other, bool by_bytes) = 0;
  // fsync of a folder, so a create or rename inside it survives a crash.
  virtual Status sync_folder(const std::filesystem::path& dir) = 0;
  // The folder looked up as sync_folder looks it up, without the flush: it is still there (below
  // a held folder: still the one copies were filed in there).
  virtual Status folder_in_place(const std::filesystem::path& dir) = 0;
  // Appends `line` to `file`, creating it, and flushes it (append_line_to of append_line.h),
  // and a new file's name into its folder.
  virtual Status append_line(const std::filesystem::path& file, std::string_view line,
                             const std::function<bool(std::string_view)>& keep_cut_line) = 0;
  // write_file_atomic of base/atomic_file.h.
  virtual Status write_atomic(const std::filesystem::path& file, std::string_view bytes,
                              const AtomicWriteOptions& options = {}) = 0;
  // Sets the last-write time (the access time is left alone); a link is not followed.
  virtual Status set_modified(const std::filesystem::path& p, const FileTime& t) = 0;
  // Whether the name may be written, replaced or removed (may_change_at of beneath.h): it holds
  // nothing, or a regular file with one link (below a held folder: on that folder's own mount);
  // else the error that says what stands there.
  virtual Status may_change(const std::filesystem::path& p) = 0;
  // Creates the lock file when it is missing and takes its lock without waiting, then writes
  // `text` into it in place of what it held (none: it keeps what it holds); see lock_file.h.
  virtual Result<std::optional<LockFile>> take_lock(const std::filesystem::path& p,
                                                    std::optional<std::string_view> text) = 0;

  // The same file system with every path that lies below one of `roots` (compared by whole
  // components with the root's path as given) reached from that root's handle (beneath.h):
  // nothing made, written, renamed, flushed, removed or read there follows a link below the
  // root or crosses a mount point below it. Each folder below a root is held by its handle from
  // the time the view first reaches it (folder_cache.h), and a file is reached from its own
  // folder's handle; sync_folder looks the folder up from the root again, and fails when copies
  // were renamed into it or read back there and its path no longer leads to the folder they are
  // in. Each folder
  // the view makes is flushed into the one above it at once; a folder flushed (sync_folder),
  // written whole into (write_atomic), appended to (append_line) or locked in (take_lock with a
  // text) is on the disk with every folder above it up to the root when the call answers, each
  // folder's parent flushed once in the view's life. Other paths are reached as before.
  virtual std::shared_ptr<FileSystem> beneath(std::vector<HeldFolder> roots) = 0;
};

// The process's real file system, for callers that are given none.
FileSystem& real_files();

// keeps_file_identity of the file system that holds the path; false when it cannot be told.
bool keeps_file_identity(FileSystem& files, const std::filesystem::path& p);

// The system calls the real file system makes that tests may want to refuse.
struct PosixCalls {
  int (*open)(const char* path, int flags, mode_t mode) = nullptr;  // nullptr: ::open
  ssize_t (*read)(int fd, void* buf, std::size_t len) = nullptr;    // nullptr: ::read
  Openat2Call openat2 = nullptr;  // nullptr: the kernel's (paths below held folders)
  RenameCalls rename = {};        // of the renames that must not replace
};

std::shared_ptr<FileSystem> posix_file_system(PosixCalls calls = {});
// The process's real file system (one shared instance).
const std::shared_ptr<FileSystem>& default_file_system();

// The same of an open folder (a descriptor open for reading, not O_PATH). A file system that
// takes no flush of a folder (EINVAL) is no error.
Status sync_folder_fd(int fd);

}  // namespace kivo::platform

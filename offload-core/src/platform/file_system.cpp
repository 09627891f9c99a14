#include "platform/file_system.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/atomic_file.h"
#include "base/fd_io.h"
#include "platform/fd.h"
#include "platform/posix_files.h"

namespace kivo::platform {

namespace {

int sys_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t sys_read(int fd, void* buf, std::size_t len) { return ::read(fd, buf, len); }

Result<std::size_t> read_retrying(ssize_t (*rd)(int, void*, std::size_t), int fd, std::byte* buf,
                                  std::size_t len) {
  for (;;) {
    ssize_t n = rd(fd, buf, len);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(Error::system(errno));
  }
}

}  // namespace

FileState state_from(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec),
          static_cast<std::uint32_t>(st.st_mtim.tv_nsec),
          static_cast<std::int64_t>(st.st_ctim.tv_sec),
          static_cast<std::uint32_t>(st.st_ctim.tv_nsec)};
}

namespace {

// Writes go to the disk as they are made: each write starts its own write-back and waits for
// the one before. Dirty pages then stay bounded per file, the written count follows the disk's
// real pace (so a slow but healthy disk is never taken for a stalled one), and the final fsync
// has little left to do.
class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) {}
  Status append(const std::byte* data, std::size_t len) override {
    const off_t start = offset_;
    if (auto s = write_all(data, len); !s) return s;
    return push_to_disk(start, static_cast<off_t>(len));
  }
  Status sync() override { return sync_fd(fd_.get()); }

 private:
  Status push_to_disk(off_t start, off_t len) {
    if (!write_back_ || len == 0) return {};
    auto range = [&](off_t off, off_t n, unsigned flags) -> Status {
      while (::sync_file_range(fd_.get(), off, n, flags) != 0) {
        if (errno == EINTR) continue;
        if (errno == EINVAL || errno == ENOSYS || errno == ESPIPE || errno == EOPNOTSUPP) {
          write_back_ = false;  // the filesystem does not take it; fsync still covers all
          return {};
        }
        return fail(Error::system(errno));
      }
      return {};
    };
    if (auto s = range(start, len, SYNC_FILE_RANGE_WRITE); !s) return s;
    if (prev_len_ > 0) {
      auto s =
          range(prev_start_, prev_len_,
                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      if (!s) return s;
      ::posix_fadvise(fd_.get(), prev_start_, prev_len_, POSIX_FADV_DONTNEED);
    }
    prev_start_ = start;
    prev_len_ = len;
    return {};
  }

  Status write_all(const std::byte* data, std::size_t len) {
    auto s = kivo::write_all(fd_.get(), {reinterpret_cast<const char*>(data), len});
    if (s) offset_ += static_cast<off_t>(len);
    return s;
  }

  Fd fd_;
  off_t offset_ = 0;
  off_t prev_start_ = 0;
  off_t prev_len_ = 0;
  bool write_back_ = true;
};

class PosixSequentialFile final : public SequentialFile {
 public:
  PosixSequentialFile(int fd, PosixCalls calls) : fd_(fd), calls_(calls) {}
  Result<std::size_t> read(std::byte* buf, std::size_t len) override {
    return read_retrying(calls_.read, fd_.get(), buf, len);
  }
  Result<FileState> state() const override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return fail(Error::system(errno));
    return state_from(st);
  }

 private:
  Fd fd_;
  PosixCalls calls_;
};

// Drops what the page cache holds of the file, so buffered reads go to the medium as far as
// the filesystem lets them.
void evict_from_cache(int fd) {
  (void)sync_fd(fd, SyncKind::kData);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

class PosixUnbufferedFile final : public UnbufferedFile {
 public:
  PosixUnbufferedFile(int fd, std::uint64_t size, bool direct, PosixCalls calls)
      : fd_(fd), size_(size), direct_(direct), calls_(calls) {
    if (!direct_) evict_from_cache(fd_.get());
  }
  std::uint64_t size() const override { return size_; }
  bool cache_bypassed() const override { return direct_; }
  Result<FileState> state() const override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return fail(Error::system(errno));
    return state_from(st);
  }

  Result<std::size_t> read(std::byte* buf, std::size_t len) override {
    auto r = read_retrying(calls_.read, fd_.get(), buf, len);
    if (!r && direct_ && r.error().os_code == EINVAL) {
      // The filesystem refuses O_DIRECT reads (or the offset is no longer aligned after a
      // short read): go on buffered from the same offset.
      int flags = ::fcntl(fd_.get(), F_GETFL);
      if (flags >= 0 && ::fcntl(fd_.get(), F_SETFL, flags & ~O_DIRECT) == 0) {
        direct_ = false;
        evict_from_cache(fd_.get());
        return read_retrying(calls_.read, fd_.get(), buf, len);
      }
    }
    return r;
  }

 private:
  Fd fd_;
  std::uint64_t size_;
  bool direct_;
  PosixCalls calls_;
};

struct OpenFile {
  Fd fd;
  std::uint64_t size = 0;
  bool direct = false;  // opened O_DIRECT
};

// Opens only a regular file for reading. A drive can hold anything: a FIFO blocks the open
// until a writer comes, a device may act on being opened (refused as a FIFO is by
// read_whole_file: EINVAL). The name is looked at first, opened without waiting, and the open
// file looked at again, so nothing swapped in between is read (its inode number is not
// compared: a FAT card may hand out a new one for the same file). `direct` asks for O_DIRECT
// where the filesystem takes it.
Result<OpenFile> open_regular(const RegularOpener& at, bool direct) {
  struct stat before {};
  if (auto s = at.look(before); !s) return fail(std::move(s.error()));
  if (S_ISDIR(before.st_mode)) return fail(Error::system(EISDIR));
  if (!S_ISREG(before.st_mode)) return fail(Error::system(EINVAL));
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  auto fd = at.open(direct ? flags | O_DIRECT : flags);
  if (!fd && direct && fd.error().os_code == EINVAL) {
    direct = false;
    fd = at.open(flags);
  }
  if (!fd) return fail(std::move(fd.error()));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail(Error::system(errno));
  if (S_ISDIR(st.st_mode)) return fail(Error::system(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(Error::system(EINVAL));
  // F_SETFL sets only the status flags: of those, this open asked for O_DIRECT alone to stay.
  if (::fcntl(fd->get(), F_SETFL, direct ? O_DIRECT : 0) != 0) return fail(Error::system(errno));
  const std::uint64_t size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  ::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return OpenFile{std::move(*fd), size, direct};
}

}  // namespace

PosixCalls with_defaults(PosixCalls calls) {
  if (calls.open == nullptr) calls.open = sys_open;
  if (calls.read == nullptr) calls.read = sys_read;
  return calls;
}

std::unique_ptr<WritableFile> posix_writable(Fd fd) {
  return std::make_unique<PosixWritableFile>(fd.release());
}

Result<std::unique_ptr<SequentialFile>> posix_open_read(const RegularOpener& at,
                                                        const PosixCalls& calls) {
  auto file = open_regular(at, false);
  if (!file) return fail(std::move(file.error()));
  return std::make_unique<PosixSequentialFile>(file->fd.release(), calls);
}

Result<std::unique_ptr<UnbufferedFile>> posix_open_unbuffered(const RegularOpener& at,
                                                              const PosixCalls& calls) {
  auto file = open_regular(at, true);
  if (!file) return fail(std::move(file.error()));
  return std::make_unique<PosixUnbufferedFile>(file->fd.release(), file->size, file->direct, calls);
}

bool keeps_file_identity(std::uint32_t fs_type) {
  // Not in every linux/magic.h: ntfs3's and the older ntfs driver's, ZFS's and bcachefs's.
  constexpr std::uint32_t kNtfs3 = 0x7366746e, kNtfs = 0x5346544e, kZfs = 0x2fc12fc1,
                          kBcachefs = 0xca451a4e;
  switch (fs_type) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case REISERFS_SUPER_MAGIC:
    case kNtfs3:
    case kNtfs:
    case kZfs:
    case kBcachefs:
      return true;
    default:
      return false;
  }
}

bool is_fuse_type(std::uint32_t fs_type) { return fs_type == 0x65735546; }

bool same_file_state(const FileState& before, const FileState& now, bool identity_kept) {
  if (before.size != now.size || before.modified_secs != now.modified_secs ||
      before.modified_nanos != now.modified_nanos) {
    return false;
  }
  // Not the device number: the same card mounted again (another reader slot, another loop
  // device) gets a new one, while the volume keeps its inode numbers and change times.
  return !identity_kept || (before.inode == now.inode && before.changed_secs == now.changed_secs &&
                            before.changed_nanos == now.changed_nanos);
}

bool keeps_file_identity(FileSystem& files, const std::filesystem::path& p) {
  auto type = files.file_system_type(p);
  return type && keeps_file_identity(*type);
}

const std::shared_ptr<FileSystem>& default_file_system() {
  static const std::shared_ptr<FileSystem> fs = posix_file_system();
  return fs;
}

FileSystem& real_files() { return *default_file_system(); }

Status sync_folder_fd(int fd) {
  if (Status s = sync_fd(fd); !s && s.error().os_code != EINVAL) return s;
  return {};
}

}  // namespace kivo::platform

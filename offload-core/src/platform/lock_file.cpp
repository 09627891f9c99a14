#include "platform/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/fd_io.h"
#include "platform/fd.h"
#include "platform/file_system.h"

namespace kivo::platform {

namespace {

int flock_retrying(int fd, int op) {
  int r = 0;
  while ((r = ::flock(fd, op)) != 0 && errno == EINTR) {
  }
  return r;
}

// What flock answers on a filesystem that keeps no locks (an NFS mount without its lock
// service, some FUSE drives).
bool takes_no_locks(int err) {
  return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL;
}

bool names_file(int folder, const std::string& name, int fd) {
  struct stat open_one {};
  struct stat named {};
  return ::fstat(fd, &open_one) == 0 &&
         ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         open_one.st_dev == named.st_dev && open_one.st_ino == named.st_ino;
}

// O_RDWR: an NFS mount grants an exclusive lock only on a file open for writing.
int open_lock_file(int folder, const char* name, int flags) {
  int fd = -1;
  while ((fd = ::openat(folder, name, O_RDWR | O_CLOEXEC | O_NOFOLLOW | flags, 0644)) < 0 &&
         errno == EINTR) {
  }
  return fd;
}

// The folder that holds `path`, for the calls made by name in it.
}  // namespace

LockFile::LockFile(LockFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      fd_(std::exchange(other.fd_, -1)),
      locked_(std::exchange(other.locked_, false)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    release();
    folder_ = std::move(other.folder_);
    name_ = std::move(other.name_);
    fd_ = std::exchange(other.fd_, -1);
    locked_ = std::exchange(other.locked_, false);
  }
  return *this;
}

void LockFile::release() {
  if (fd_ < 0) return;
  if (locked_ && names_file(folder_.get(), name_, fd_)) ::unlinkat(folder_.get(), name_.c_str(), 0);
  ::close(fd_);
  fd_ = -1;
  folder_.reset(-1);
  locked_ = false;
}

Result<std::optional<LockFile>> take_lock_file_at(Fd folder, std::string name,
                                                  std::optional<std::string_view> text,
                                                  const std::function<Status(int)>& opened) {
  // Each new try follows a holder that removed the file between our open and our lock.
  for (int tries = 0; tries < 100; ++tries) {
    const int fd = open_lock_file(folder.get(), name.c_str(), O_CREAT);
    if (fd < 0) return fail(Error::system(errno));
    Fd guard(fd);
    if (opened) {
      if (Status s = opened(fd); !s) return fail(std::move(s.error()));
    }
    bool locked = false;
    if (flock_retrying(fd, LOCK_EX | LOCK_NB) == 0) {
      if (!names_file(folder.get(), name, fd)) continue;  // not ours to remove: try again
      locked = true;
    } else if (errno == EWOULDBLOCK) {
      return std::optional<LockFile>();
    } else if (!takes_no_locks(errno)) {
      return fail(Error::system(errno));
    }
    // Who holds it, for a later run and for a person who finds the file: best effort. What was
    // written is put on the disk, its name in the folder too, before the run copies anything:
    // a run cut by a power failure leaves the next one a lock file that names its card.
    if (text) {
      if (::ftruncate(fd, 0) == 0) (void)write_all(fd, *text);
      if (Status s = sync_fd(fd); !s) return fail(std::move(s.error()));
      Fd dir(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (dir.get() < 0) return fail(Error::system(errno));
      if (Status s = sync_folder_fd(dir.get()); !s) return fail(std::move(s.error()));
    }
    LockFile hold;
    hold.folder_ = std::move(folder);
    hold.name_ = std::move(name);
    hold.fd_ = guard.release();
    hold.locked_ = locked;
    return std::optional<LockFile>(std::move(hold));
  }
  return fail(Error::system(EAGAIN));
}

bool lock_file_held(const std::filesystem::path& path) {
  const int fd = open_lock_file(AT_FDCWD, path.c_str(), 0);
  if (fd < 0) return false;
  Fd guard(fd);
  if (flock_retrying(fd, LOCK_EX | LOCK_NB) == 0) {
    (void)::flock(fd, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

}  // namespace kivo::platform

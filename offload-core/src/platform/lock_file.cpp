#include "platform/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/fd_io.h"
#include "platform/fd.h"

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

bool names_file(const std::filesystem::path& path, int fd) {
  struct stat open_one {};
  struct stat named {};
  return ::fstat(fd, &open_one) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         open_one.st_dev == named.st_dev && open_one.st_ino == named.st_ino;
}

// O_RDWR: an NFS mount grants an exclusive lock only on a file open for writing.
int open_lock_file(const std::filesystem::path& path, int flags) {
  int fd = -1;
  while ((fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | flags, 0644)) < 0 &&
         errno == EINTR) {
  }
  return fd;
}

}  // namespace

LockFile::LockFile(LockFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      locked_(std::exchange(other.locked_, false)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    locked_ = std::exchange(other.locked_, false);
  }
  return *this;
}

void LockFile::release() {
  if (fd_ < 0) return;
  if (locked_) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  locked_ = false;
}

Result<std::optional<LockFile>> take_lock_file(const std::filesystem::path& path,
                                               std::optional<std::string_view> text) {
  // Each new try follows a holder that removed the file between our open and our lock.
  for (int tries = 0; tries < 100; ++tries) {
    const int fd = open_lock_file(path, O_CREAT);
    if (fd < 0) return fail(Error::system(errno));
    LockFile hold;
    hold.path_ = path;
    hold.fd_ = fd;
    if (flock_retrying(fd, LOCK_EX | LOCK_NB) == 0) {
      if (!names_file(path, fd)) continue;  // not locked_: the file is not removed
      hold.locked_ = true;
    } else if (errno == EWOULDBLOCK) {
      return std::optional<LockFile>();
    } else if (!takes_no_locks(errno)) {
      return fail(Error::system(errno));
    }
    // Who holds it, for a later run and for a person who finds the file: best effort.
    if (text && ::ftruncate(fd, 0) == 0) (void)write_all(fd, *text);
    return std::optional<LockFile>(std::move(hold));
  }
  return fail(Error::system(EAGAIN));
}

bool lock_file_held(const std::filesystem::path& path) {
  const int fd = open_lock_file(path, 0);
  if (fd < 0) return false;
  Fd guard(fd);
  if (flock_retrying(fd, LOCK_EX | LOCK_NB) == 0) {
    (void)::flock(fd, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

}  // namespace kivo::platform

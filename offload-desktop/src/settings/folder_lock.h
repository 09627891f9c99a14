// An exclusive lock on a folder, held while it lives. Other processes (a second window, the test
// host) rewrite the same files of the data folder through the same temporary names; taking this
// lock around each rewrite keeps them from renaming each other's temporary files or rewriting
// from a read that misses the other's append. Best effort where the filesystem has no such
// locks. flock locks belong to the open file: a thread must not take a second one on the same
// folder while it holds one.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace kivo::settings {

class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& dir)
      : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

}  // namespace kivo::settings

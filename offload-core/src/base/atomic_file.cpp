#include "base/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "base/fd_io.h"

namespace kivo {

namespace fs = std::filesystem;

namespace {

Status fsync_retrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail(Error::system(errno));
  }
  return {};
}

}  // namespace

Status write_file_atomic(const fs::path& path, std::string_view bytes,
                         const AtomicWriteOptions& options) {
  static std::atomic<unsigned> counter{0};
  fs::path temp = options.temp_path;
  if (temp.empty()) {
    temp = path;
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  }
  // A temporary file left by a crash keeps its old mode when truncated: start a new one.
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, options.mode);
  if (fd < 0) return fail(Error::system(errno));
  Status s = write_all(fd, bytes);
  if (s) s = fsync_retrying(fd);
  if (::close(fd) != 0 && s) s = fail(Error::system(errno));
  if (s && ::rename(temp.c_str(), path.c_str()) != 0) s = fail(Error::system(errno));
  if (!s) {
    ::unlink(temp.c_str());
    return s;
  }
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return {};  // the file is in place; only its folder could not be opened
  // Some filesystems refuse fsync on folders (EINVAL); any other error means the new name may
  // not survive a crash.
  s = fsync_retrying(dfd);
  ::close(dfd);
  if (!s && s.error().os_code != EINVAL) return s;
  return {};
}

}  // namespace kivo

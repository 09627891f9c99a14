#include "base/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

#include "base/fd_io.h"

namespace kivo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempInfix = ".tmp-";

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_atomic_temp_name(std::string_view name, std::string_view target) {
  if (!name.starts_with(target)) return false;
  name.remove_prefix(target.size());
  if (!name.starts_with(kTempInfix)) return false;
  name.remove_prefix(kTempInfix.size());
  const std::size_t dash = name.find('-');
  return dash != std::string_view::npos && all_digits(name.substr(0, dash)) &&
         all_digits(name.substr(dash + 1));
}

Status write_file_atomic(const fs::path& path, std::string_view bytes,
                         const AtomicWriteOptions& options) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  int dfd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return fail(Error::system(errno));
  Status s = write_file_atomic_at(dfd, path.filename().native(), bytes, options);
  ::close(dfd);
  return s;
}

Status write_file_atomic_at(int dir, const std::string& name, std::string_view bytes,
                            const AtomicWriteOptions& options,
                            const std::function<Status(const std::string&)>& may_replace) {
  static std::atomic<unsigned> counter{0};
  std::string temp = options.temp_path.filename().native();
  if (temp.empty()) {
    temp = name + std::string(kTempInfix) + std::to_string(::getpid()) + "-" +
           std::to_string(counter++);
  }
  if (may_replace) {
    if (Status s = may_replace(temp); !s) return s;
  }
  // A temporary file left by a crash keeps its old mode when truncated: start a new one.
  ::unlinkat(dir, temp.c_str(), 0);
  int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    options.mode);
  if (fd < 0) return fail(Error::system(errno));
  Status s = write_all(fd, bytes);
  if (s) s = sync_fd(fd);
  if (::close(fd) != 0 && s) s = fail(Error::system(errno));
  if (s && may_replace) s = may_replace(name);
  if (s && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) s = fail(Error::system(errno));
  if (!s) {
    ::unlinkat(dir, temp.c_str(), 0);
    return s;
  }
  int dfd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return {};  // the file is in place; only its folder could not be opened
  // Some filesystems refuse fsync on folders (EINVAL); any other error means the new name may
  // not survive a crash.
  s = sync_fd(dfd);
  ::close(dfd);
  if (!s && s.error().os_code != EINVAL) return s;
  return {};
}

}  // namespace kivo

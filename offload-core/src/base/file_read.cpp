#include "base/file_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/text.h"

namespace kivo {

Result<std::string> read_whole_file(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::system(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(Error::system(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> read_utf8_file(const std::filesystem::path& p) {
  auto bytes = read_whole_file(p);
  if (bytes && !valid_utf8(*bytes)) return fail(Error::other(kNotUtf8));
  return bytes;
}

bool is_not_found(const Error& e) {
  return e.kind == ErrorKind::kSystem && (e.os_code == ENOENT || e.os_code == ENOTDIR);
}

}  // namespace kivo

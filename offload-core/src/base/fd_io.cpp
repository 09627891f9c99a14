#include "base/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace kivo {

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::system(errno));
    }
    if (n == 0) return fail(Error::other("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace kivo

#include "base/error.h"

#include <fmt/format.h>

#include <cstring>

namespace kivo {

Error Error::system(int code) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not be buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  Error e = make(ErrorKind::kSystem, fmt::format("{} (os error {})", msg, code));
  e.os_code = code;
  return e;
}

}  // namespace kivo

#include "platform/host.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace kivo::platform {

std::string machine_name() {
  if (const char* h = std::getenv("HOSTNAME"); h != nullptr && *h != '\0') return h;
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) == 0 && buf[0] != '\0') return buf;
  return "unknown";
}

}  // namespace kivo::platform

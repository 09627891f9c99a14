/*
 * Asks the system for this machine's name and for the addresses behind a host name. The two
 * functions share no state, and each reports failure as an empty optional.
 */
#include "platform/host.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace kivo::platform {

std::optional<std::string> machine_name() {
  if (const char* h = std::getenv("HOSTNAME"); h != nullptr && *h != '\0') return h;
  char buf[HOST_NAME_MAX + 1] = {};
  // The last byte of the buffer is kept from gethostname, so a zero ends the text even where a cut
  // name comes back without one.
  if (::gethostname(buf, sizeof buf - 1) == 0 && buf[0] != '\0') return buf;
  return std::nullopt;
}

std::optional<std::vector<std::string>> resolve_host(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  addrinfo* list = nullptr;
  // The hints leave the socket type open, so one address may be listed several times; such repeats
  // stay in the result.
  if (::getaddrinfo(name.c_str(), "0", &hints, &list) != 0) return std::nullopt;
  std::vector<std::string> out;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {};
    const void* addr = nullptr;
    if (a->ai_family == AF_INET) {
      addr = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
    } else if (a->ai_family == AF_INET6) {
      addr = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
    }
    if (addr != nullptr && ::inet_ntop(a->ai_family, addr, buf, sizeof buf) != nullptr) {
      out.emplace_back(buf);
    }
  }
  ::freeaddrinfo(list);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace kivo::platform

// The name of this machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::platform {

// HOSTNAME when set and not empty, else gethostname(); none when neither names the machine.
std::optional<std::string> machine_name();

// The addresses a host name resolves to (getaddrinfo, port 0), as text without port or
// brackets: IPv4 dotted, IPv6 compressed. Each call asks the resolver anew; it may block for as
// long as the resolver takes. None when the name does not resolve.
std::optional<std::vector<std::string>> resolve_host(const std::string& name);

}  // namespace kivo::platform

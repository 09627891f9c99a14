// A D-Bus message bus of a test's own (a dbus-daemon on a socket in a scratch folder), so that
// stand-ins for desktop services can own their names without touching the machine's buses.
#pragma once

#include <sys/types.h>

#include <string>

namespace kivo::testing {

// Starts the daemon with its socket in `dir` (which must exist). Answers its process id and
// sets *address, or answers -1 and sets *why_not.
pid_t start_private_bus(const std::string& dir, std::string* address, std::string* why_not);
// Stops a daemon that start_private_bus started.
void stop_private_bus(pid_t daemon);

}  // namespace kivo::testing

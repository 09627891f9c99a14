// The name of this machine.
#pragma once

#include <string>

namespace kivo::platform {

// HOSTNAME when set and not empty, else gethostname(), else "unknown".
std::string machine_name();

}  // namespace kivo::platform

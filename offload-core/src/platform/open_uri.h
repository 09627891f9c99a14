// Handing a link or a file to the desktop's default program for it.
#pragma once

#include <string>

#include "base/error.h"

namespace kivo::platform {

// Starts the default application for the URI through GIO (as the desktop's own "open" does):
// the URI reaches the program as one argument, no shell is involved, and the program is not
// waited for. Fails with GIO's text when no program could be started.
Status open_uri(const std::string& uri);

}  // namespace kivo::platform

// Shows a file or folder in the system's file manager (the default program for it).
#pragma once

#include <string>

#include "base/error.h"

namespace kivo::main {

// Started through GIO on a file:// address, never through a shell; not waited for. The error
// is GIO's text.
Status open_in_explorer(const std::string& path);

}  // namespace kivo::main

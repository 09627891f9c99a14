// Whole writes to a file descriptor.
#pragma once

#include <string_view>

#include "base/error.h"

namespace kivo {

// Writes every byte, repeating partial writes and retrying EINTR; a write that accepts no
// bytes fails with "failed to write whole buffer".
Status write_all(int fd, std::string_view bytes);

}  // namespace kivo

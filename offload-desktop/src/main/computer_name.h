// The computer's name, worked out once per process.
#pragma once

#include <string>

namespace kivo::main {

// The host name with white space trimmed; every caller gets the same text.
const std::string& computer_name();

}  // namespace kivo::main

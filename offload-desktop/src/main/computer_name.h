// The computer's name, worked out once per process.
#pragma once

#include <optional>
#include <string>

namespace kivo::main {

// The host name with white space trimmed; every caller gets the same text. The empty text when
// the machine has no name to read.
const std::string& computer_name();
// The name for what the system answered: trimmed, empty when none or not UTF-8.
std::string computer_name_from(const std::optional<std::string>& host);

}  // namespace kivo::main

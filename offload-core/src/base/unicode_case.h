// Full Unicode lower case, for comparison keys where "É" and "é" must meet.
#pragma once

#include <string>
#include <string_view>

namespace kivo {

// Each character's simple lower-case mapping (the system's Unicode tables); bytes that are not
// UTF-8 become U+FFFD first.
std::string unicode_lower(std::string_view text);

}  // namespace kivo

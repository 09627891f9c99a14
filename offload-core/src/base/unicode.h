// Unicode properties (ICU), for the name rules that go beyond ASCII. Lower case is in
// base/unicode_case.h.
#pragma once

#include <string>
#include <string_view>

namespace kivo {

// The White_Space property.
bool is_unicode_space(char32_t c);
// The Alphabetic property, or a number (decimal digit, letter number, other number).
bool is_unicode_alphanumeric(char32_t c);
// The code points of UTF-8 text (U+FFFD for bytes that are not UTF-8), and back.
std::u32string code_points(std::string_view utf8);
std::string to_utf8(std::u32string_view text);

}  // namespace kivo

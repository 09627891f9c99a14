// Unicode properties and case mapping (ICU), for the name rules that go beyond ASCII.
#pragma once

#include <string>
#include <string_view>

namespace kivo {

// Full lower-case mapping (a character may become several), locale independent. Bytes that
// are not UTF-8 become U+FFFD first.
std::string unicode_lower(std::string_view utf8);
// A name as a file system that ignores case compares it, folded a little further than any: each
// character upper-cased (as FAT, exFAT and NTFS compare), then case-folded and normalised
// (NFKC_Casefold, which covers how casefolded ext4 folders compare). Two names that such a file
// system takes for one fold to one text. Bytes that are not UTF-8 become U+FFFD first.
std::string fold_name(std::string_view utf8);
// Simple case folding: each character folded alone to one character, nothing normalised, as FAT
// and exFAT compare names (Straße and STRASSE, or e-acute written whole and as e with an accent,
// stay two names). Bytes that are not UTF-8 become U+FFFD first.
std::string simple_fold(std::string_view utf8);
// The White_Space property.
bool is_unicode_space(char32_t c);
// The Alphabetic property, or a number (decimal digit, letter number, other number).
bool is_unicode_alphanumeric(char32_t c);
// The code points of UTF-8 text (U+FFFD for bytes that are not UTF-8), and back.
std::u32string code_points(std::string_view utf8);
std::string to_utf8(std::u32string_view text);

}  // namespace kivo

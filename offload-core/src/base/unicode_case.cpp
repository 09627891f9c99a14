/*
 * Lower-cases UTF-8 one character at a time with towlower_l(), under a locale of its own instead
 * of the process's. Text is made valid, decoded, mapped, then encoded again by put_utf8().
 */
#include "base/unicode_case.h"

#include <locale.h>
#include <wctype.h>

#include "base/text.h"

namespace kivo {

namespace {

locale_t utf8_locale() {
  // Created on the first call and kept for the life of the process. A failure is kept too, so
  // later calls also fall back to ascii_lower().
  static locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

void put_utf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  const std::string valid = lossy_utf8(text);
  locale_t loc = utf8_locale();
  if (loc == static_cast<locale_t>(0)) return ascii_lower(valid);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    unsigned char b = static_cast<unsigned char>(valid[i]);
    // Reading the length from the lead byte alone, with no bounds check below, depends on
    // lossy_utf8() having run.
    std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // Keeps the lead byte's payload bits: for C3 89 the mask is 0x1F, giving 3, and the next byte
    // makes it U+00C9.
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k)
      c = c << 6 | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    i += n;
    put_utf8(static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), loc)), &out);
  }
  return out;
}

}  // namespace kivo

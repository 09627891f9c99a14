#include "base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

#include "base/text.h"

namespace kivo {

std::u32string code_points(std::string_view utf8) {
  std::string valid = lossy_utf8(utf8);
  std::u32string out;
  out.reserve(valid.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(valid.data());
  const int32_t n = static_cast<int32_t>(valid.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    std::uint8_t buf[4];
    int32_t len = 0;
    UBool error = false;
    U8_APPEND(buf, len, 4, static_cast<UChar32>(c), error);
    if (!error) out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
  }
  return out;
}

std::string unicode_lower(std::string_view utf8) {
  std::string valid = lossy_utf8(utf8);
  UErrorCode status = U_ZERO_ERROR;
  int32_t len16 = 0;
  u_strFromUTF8(nullptr, 0, &len16, valid.data(), static_cast<int32_t>(valid.size()), &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> in(static_cast<std::size_t>(len16) + 1);
  u_strFromUTF8(in.data(), static_cast<int32_t>(in.size()), &len16, valid.data(),
                static_cast<int32_t>(valid.size()), &status);
  if (U_FAILURE(status)) return valid;
  // Lower-casing can lengthen the text a little; ask for the size first.
  status = U_ZERO_ERROR;
  int32_t len_lower = u_strToLower(nullptr, 0, in.data(), len16, "", &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> lower(static_cast<std::size_t>(len_lower) + 1);
  u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), in.data(), len16, "", &status);
  if (U_FAILURE(status)) return valid;
  status = U_ZERO_ERROR;
  int32_t len8 = 0;
  u_strToUTF8(nullptr, 0, &len8, lower.data(), len_lower, &status);
  status = U_ZERO_ERROR;
  std::string out(static_cast<std::size_t>(len8), '\0');
  u_strToUTF8(out.data(), len8, &len8, lower.data(), len_lower, &status);
  if (U_FAILURE(status)) return valid;
  return out;
}

bool is_unicode_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_unicode_alphanumeric(char32_t c) {
  UChar32 u = static_cast<UChar32>(c);
  if (u_isUAlphabetic(u)) return true;
  auto t = u_charType(u);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

}  // namespace kivo

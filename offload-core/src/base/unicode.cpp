/*
 * Runs text through ICU for lower-casing, folding and character properties. UTF-8 input first
 * passes lossy_utf8(), so the later conversions work on valid text. Mappings of a whole string go
 * through map_utf16(), since those ICU functions take UTF-16; mappings of one character to one go
 * over code_points() and back through to_utf8().
 */
#include "base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

#include "base/text.h"

namespace kivo {

std::u32string code_points(std::string_view utf8) {
  std::string valid = lossy_utf8(utf8);
  std::u32string out;
  // The byte count is an upper bound on the code points, so the loop never reallocates.
  out.reserve(valid.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(valid.data());
  const int32_t n = static_cast<int32_t>(valid.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    // Moves i past the whole sequence, which is why the loop has no step of its own.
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
    // A surrogate or a value above U+10FFFF has no UTF-8 form and is left out of the result.
    if (!error) out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
  }
  return out;
}

namespace {

// Valid UTF-8 text through an ICU mapping of UTF-16 text that, given too little room, tells the
// room it needs. The text unchanged when ICU fails.
template <class Map>
std::string map_utf16(const std::string& valid, Map map) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t len16 = 0;
  u_strFromUTF8(nullptr, 0, &len16, valid.data(), static_cast<int32_t>(valid.size()), &status);
  // Asking for the size with no buffer sets an overflow error, and ICU functions do nothing when
  // handed a failed status, so it is reset before each real call.
  status = U_ZERO_ERROR;
  // The extra unit holds the terminator and keeps the buffer from being empty for empty text.
  std::vector<UChar> in(static_cast<std::size_t>(len16) + 1);
  u_strFromUTF8(in.data(), static_cast<int32_t>(in.size()), &len16, valid.data(),
                static_cast<int32_t>(valid.size()), &status);
  if (U_FAILURE(status)) return valid;
  // A mapping can lengthen the text a little; ask for the size first.
  status = U_ZERO_ERROR;
  int32_t len_out = map(in.data(), len16, nullptr, 0, &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> mapped(static_cast<std::size_t>(len_out) + 1);
  map(in.data(), len16, mapped.data(), static_cast<int32_t>(mapped.size()), &status);
  if (U_FAILURE(status)) return valid;
  status = U_ZERO_ERROR;
  int32_t len8 = 0;
  u_strToUTF8(nullptr, 0, &len8, mapped.data(), len_out, &status);
  status = U_ZERO_ERROR;
  std::string out(static_cast<std::size_t>(len8), '\0');
  // There is no room for a terminator here; ICU reports that as a warning, which U_FAILURE does
  // not count.
  u_strToUTF8(out.data(), len8, &len8, mapped.data(), len_out, &status);
  if (U_FAILURE(status)) return valid;
  return out;
}

}  // namespace

std::string unicode_lower(std::string_view utf8) {
  return map_utf16(lossy_utf8(utf8),
                   [](const UChar* in, int32_t n, UChar* out, int32_t room, UErrorCode* status) {
                     return u_strToLower(out, room, in, n, "", status);
                   });
}

std::string fold_name(std::string_view utf8) {
  std::u32string upper = code_points(utf8);
  // u_toupper() maps one character to one, so "Straße" becomes "STRAßE"; the case folding below
  // then turns both it and "STRASSE" into "strasse".
  for (char32_t& c : upper) c = static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
  const std::string text = to_utf8(upper);
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns this shared instance, so it must not be closed.
  const UNormalizer2* fold = unorm2_getNFKCCasefoldInstance(&status);
  if (U_FAILURE(status)) return text;
  return map_utf16(
      text, [fold](const UChar* in, int32_t n, UChar* out, int32_t room, UErrorCode* status) {
        return unorm2_normalize(fold, in, n, out, room, status);
      });
}

std::string simple_fold(std::string_view utf8) {
  std::u32string text = code_points(utf8);
  for (char32_t& c : text) {
    c = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
  }
  return to_utf8(text);
}

bool is_unicode_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_unicode_alphanumeric(char32_t c) {
  UChar32 u = static_cast<UChar32>(c);
  if (u_isUAlphabetic(u)) return true;
  auto t = u_charType(u);
  // Decimal digits are not Alphabetic, so '7' is accepted here by its general category.
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

}  // namespace kivo

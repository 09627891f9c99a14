#include "base/unicode.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(Unicode, FullLowerCaseAndProperties) {
  EXPECT_EQ(unicode_lower("NO NAME Ä"), "no name ä");
  EXPECT_EQ(unicode_lower("\xC4\xB0"), "i\xCC\x87");  // İ lower-cases to two characters
  EXPECT_EQ(unicode_lower("\xFF"
                          "A"),
            "\xEF\xBF\xBD"
            "a");
  EXPECT_TRUE(is_unicode_space(U'\u3000'));
  EXPECT_FALSE(is_unicode_space(U'\uFEFF'));
  EXPECT_TRUE(is_unicode_alphanumeric(U'\u0939'));  // Devanagari letter
  EXPECT_TRUE(is_unicode_alphanumeric(U'\u093E'));  // and its vowel sign
  EXPECT_TRUE(is_unicode_alphanumeric(U'\u00BD'));  // a fraction is numeric
  EXPECT_FALSE(is_unicode_alphanumeric(U'*'));
  EXPECT_EQ(to_utf8(code_points("Käse\xE2\x82")), "Käse\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kivo

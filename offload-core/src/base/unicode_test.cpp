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

// Names a file system that ignores case takes for one fold to one text; others stay apart. FAT and
// exFAT fold each character alone (`simple`): what a casefolded folder also normalises stays
// apart there.
TEST(Unicode, NamesFoldAsFileSystemsThatIgnoreCaseCompareThem) {
  const struct {
    const char* a;
    const char* b;
    bool same;
    bool simple;
  } cases[] = {
      {"Card", "CARD", true, true},
      {"\xC3\x84rger", "\xC3\xA4RGER", true, true},  // Ärger, äRGER
      {"Stra\xC3\x9F"
       "e",
       "STRASSE", true, false},                      // ß folds to ss only in full
      {"\xC4\xB1", "I", true, false},                // dotless ı upper-cases to I
      {"\xC4\xB1", "i", true, false},                // and folds to itself alone
      {"Cafe\xCC\x81", "CAF\xC3\x89", true, false},  // a combining accent and its composed form
      {"\xCE\xA3\xCE\xBF\xCF\x82", "\xCF\x83\xCE\xBF\xCF\x83", true, true},  // final sigma
      {"\xEF\xAC\x81le", "FILE", true, false},                               // the ligature fi
      {"\xEF\xBC\xA1\xEF\xBC\xA2", "\xEF\xBD\x81\xEF\xBD\x82", true, true},  // fullwidth AB, ab
      {"\xEF\xBC\xA1", "a", true, false},                                    // fullwidth A, a
      {"Card", "Card2", false, false},
      {"Card", "Cart", false, false},
      {"A001", "A00l", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(fold_name(c.a) == fold_name(c.b), c.same);
    EXPECT_EQ(simple_fold(c.a) == simple_fold(c.b), c.simple);
  }
}

}  // namespace
}  // namespace kivo

/*
 * Checks that lower-casing reaches accented and Greek letters, leaves an emoji alone and turns a
 * malformed byte into U+FFFD.
 */
#include "base/unicode_case.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(UnicodeCase, LowersBeyondAscii) {
  EXPECT_EQ(unicode_lower("/Media/ÉTÉ/ΣΑΣ/Ärger"), "/media/été/σασ/ärger");
  EXPECT_EQ(unicode_lower("CARD_01 😀"), "card_01 😀");
  EXPECT_EQ(unicode_lower("A\xFF"), "a\xEF\xBF\xBD");
  EXPECT_EQ(unicode_lower(""), "");
}

}  // namespace
}  // namespace kivo

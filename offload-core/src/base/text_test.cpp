#include "base/text.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/unicode.h"

namespace kivo {
namespace {

TEST(Text, LossyUtf8ReplacesEachIllFormedSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC3", r},  // truncated 2-byte sequence
      {"\xE2\x82"
       "x",
       r + "x"},                                 // truncated 3-byte sequence: one replacement
      {"\xED\xA0\x80", r + r + r},               // an encoded surrogate is three bad bytes
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // 4-byte emoji kept
      {"\xC0\xAF", r + r},                       // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Text, TrimAndCase) {
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(ascii_lower("ÄbC"), "Äbc");
  EXPECT_TRUE(iequals_ascii("DCIM", "dcim"));
  EXPECT_FALSE(iequals_ascii("DCIM", "dcim1"));
}

TEST(Text, WhiteSpaceRemovalAndUpperCase) {
  EXPECT_EQ(ascii_upper("\xC3\xA4"
                        "bC1"),
            "\xC3\xA4"
            "BC1");
  EXPECT_EQ(remove_white_space(" EOS\tR5\xC2\xA0"
                               "C\n"),
            "EOSR5C");
  EXPECT_EQ(white_space_len("a\xE3\x80\x80", 1), 3u);
  EXPECT_EQ(white_space_len("a", 0), 0u);
}

TEST(Text, WhiteSpaceIsUnicodesWhiteSpaceProperty) {
  // Every character the helpers strip has the property, and a byte-order mark does not.
  for (char32_t c = 0; c < 0x3100; ++c) {
    std::string s = to_utf8(std::u32string(1, c));
    EXPECT_EQ(white_space_len(s, 0) == s.size(), is_unicode_space(c))
        << std::hex << static_cast<std::uint32_t>(c);
  }
  const std::string bom = "\xEF\xBB\xBF";
  EXPECT_EQ(trim(bom + "A001" + bom), bom + "A001" + bom);
  EXPECT_EQ(remove_white_space(" EOS " + bom + "R5"), "EOS" + bom + "R5");
  EXPECT_EQ(white_space_len(bom, 0), 0u);
}

// A marked name keeps every character a name may hold, quotes and bidi controls included, except
// the isolate controls that would end its mark early; plain_text() gives the message back as
// the words and the name without the marks.
TEST(Text, MarkedNamesAndTheirPlainText) {
  const std::string fsi = "\u2068", pdi = "\u2069", lri = "\u2066", rlo = "\u202e";
  struct Case {
    std::string name, marked, plain;
  } cases[] = {
      {"A001", fsi + "A001" + pdi, "A001"},
      {"Bob's " + rlo + "drive", fsi + "Bob's " + rlo + "drive" + pdi, "Bob's " + rlo + "drive"},
      {"say \"hi\" 'x'", fsi + "say \"hi\" 'x'" + pdi, "say \"hi\" 'x'"},
      {"a" + pdi + "b" + fsi + lri + "c", fsi + "abc" + pdi, "abc"},
      {"", "", ""},
      {"\xE2\x81", fsi + "\xE2\x81" + pdi, "\xE2\x81"},  // a cut sequence stays as it was
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mark_name(c.name), c.marked) << c.name;
    const std::string message = "destination '" + mark_name(c.name) + "' was skipped";
    EXPECT_EQ(plain_text(message), "destination '" + c.plain + "' was skipped") << c.name;
  }
  EXPECT_EQ(mark_path("/media/x/A001"), fsi + "/media/x/A001" + pdi);
}

TEST(Error, SystemTextCarriesTheCode) {
  Error e = Error::system(2);
  EXPECT_EQ(e.kind, ErrorKind::kSystem);
  EXPECT_EQ(e.text, "No such file or directory (os error 2)");
  EXPECT_EQ(e.os_code, 2);
}

}  // namespace
}  // namespace kivo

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

// A marked name holds no isolate control of its own, which would end its mark early, yet
// plain_text() gives the message back with every character of the name as it was, and
// shown_text() as a reader draws it.
TEST(Text, MarkedNamesAndTheirPlainText) {
  const std::string fsi = "\u2068", pdi = "\u2069", lri = "\u2066", rlo = "\u202e";
  const std::string tag = "\U000E0001";
  struct Case {
    std::string name, shown;
  } cases[] = {
      {"A001", "A001"},
      {"Bob's " + rlo + "drive", "Bob's " + rlo + "drive"},
      {"say \"hi\" 'x'", "say \"hi\" 'x'"},
      {"iso" + fsi + "x" + pdi, "isox"},
      {"a" + pdi + "b" + fsi + lri + "c", "abc"},
      {tag + "\U000E0030" + tag + tag + lri, tag + "\U000E0030" + tag + tag},
      {"\xE2\x81", "\xE2\x81"},  // a cut sequence stays as it was
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string marked = mark_name(c.name);
    ASSERT_TRUE(marked.starts_with(fsi) && marked.ends_with(pdi));
    const std::string inside = marked.substr(fsi.size(), marked.size() - 2 * fsi.size());
    for (const std::string& control : {fsi, pdi, lri, std::string("\u2067")}) {
      EXPECT_EQ(inside.find(control), std::string::npos);
    }
    const std::string message = "destination '" + marked + "' was skipped";
    EXPECT_EQ(plain_text(message), "destination '" + c.name + "' was skipped");
    EXPECT_EQ(shown_text(message), "destination '" + c.shown + "' was skipped");
  }
  EXPECT_EQ(mark_name(""), "");
  EXPECT_EQ(mark_path("/media/x/A001"), fsi + "/media/x/A001" + pdi);
  // Outside the marks nothing is taken away.
  EXPECT_EQ(plain_text("a" + fsi + "b" + lri + "c" + pdi), "a" + fsi + "b" + lri + "c" + pdi);
}

// A quoted value or path is marked, holds none of its own embeddings, overrides or isolates,
// and is cut to its first (a path: its last) characters.
TEST(Text, QuotedValuesAndPaths) {
  const std::string fsi = "\u2068", pdi = "\u2069", rli = "\u2067", rlo = "\u202e";
  const std::string x40(40, 'x'), a80(80, 'a');
  auto e_acute = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "é";
    return s;
  };
  struct Case {
    std::string got, marked_as;
  } cases[] = {
      {quoted_value("CON"), "CON"},
      {quoted_value(""), ""},
      {quoted_value(rli + x40 + "tail"), x40 + "…"},
      {quoted_value(std::string(39, 'x') + rli + "yz"), std::string(39, 'x') + "y…"},
      {quoted_value(rlo + "abc"), "abc"},
      {quoted_value("\u202a\u202b\u202c\u202d" + pdi + "é"), "é"},
      {quoted_value(e_acute(41)), e_acute(40) + "…"},
      {quoted_path(std::string("/media/A001")), "/media/A001"},
      {quoted_path("/" + std::string(4094, 'p') + "/" + a80), "…" + a80},
      {quoted_path(std::string_view("/m/" + rlo + "b")), "/m/b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.marked_as.empty() ? "" : fsi + c.marked_as + pdi);
  }
}

// However a refusal was put together, it stays under its bound, cut at a character, and closes
// the isolate the cut left open.
TEST(Text, BoundedRefusals) {
  const std::string fsi = "\u2068", pdi = "\u2069";
  EXPECT_EQ(bounded_refusal("short " + fsi + "x" + pdi), "short " + fsi + "x" + pdi);
  const std::string exact(kRefusalBytes, 'a');
  EXPECT_EQ(bounded_refusal(exact), exact);
  for (std::size_t at : {0u, 1u, 500u, 1017u, 1018u, 1019u, 1020u, 1021u, 1022u, 1023u}) {
    SCOPED_TRACE(at);
    std::string text = std::string(at, 'a') + fsi + std::string(3000, 'b') + pdi + " end";
    std::string cut = bounded_refusal(text);
    EXPECT_LE(cut.size(), kRefusalBytes);
    EXPECT_TRUE(valid_utf8(cut));
    EXPECT_EQ(cut.find("end"), std::string::npos);
    const std::size_t open = cut.find(fsi);
    if (open != std::string::npos) {
      EXPECT_TRUE(cut.ends_with("…" + pdi));
      EXPECT_EQ(cut.find(pdi), cut.size() - pdi.size());
    } else {
      EXPECT_TRUE(cut.ends_with("…"));
    }
  }
  const std::string e_acute = bounded_refusal([] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += "é";
    return s;
  }());
  EXPECT_TRUE(valid_utf8(e_acute));
  EXPECT_LE(e_acute.size(), kRefusalBytes);
}

TEST(Error, SystemTextCarriesTheCode) {
  Error e = Error::system(2);
  EXPECT_EQ(e.kind, ErrorKind::kSystem);
  EXPECT_EQ(e.text, "No such file or directory (os error 2)");
  EXPECT_EQ(e.os_code, 2);
}

}  // namespace
}  // namespace kivo

/*
 * Pins down how a camera maker and model are found in raw bytes, by pairs of input and expected
 * result. One test takes the three text helpers to their limits, a second runs a table of whole
 * buffers through scan_model_string, and a third feeds it buffers too short for a pattern. Some
 * table inputs name two brands, so the order in which patterns are tried decides the result.
 */
#include "media/model_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo::media {
namespace {

using namespace std::string_literals;

// ASCII text as UTF-16BE, optionally after one byte so it lies at an odd offset.
std::string utf16be(std::string_view s, bool odd = false) {
  // "A" becomes 00 41. With the leading "x" the pairs seen from offset 0 are 78 00 and 41 followed
  // by the next character's 00, which no longer read as the text.
  std::string out = odd ? "x"s : ""s;
  for (char c : s) {
    out += '\0';
    out += c;
  }
  return out;
}

TEST(MetaText, CleanAttributeAndWordRules) {
  // The s suffix keeps the 0 and the junk in the string; a plain literal would end at the 0 and
  // leave the cut untested.
  EXPECT_EQ(clean_meta_text("  ILCE-7M4 \0junk"s), "ILCE-7M4");
  EXPECT_EQ(clean_meta_text("   "), std::nullopt);
  EXPECT_EQ(clean_meta_text("a\tb"), std::nullopt);  // a control byte inside
  EXPECT_EQ(clean_meta_text(std::string(96, 'x')), std::string(96, 'x'));
  EXPECT_EQ(clean_meta_text(std::string(97, 'x')), std::nullopt);
  // A lone UTF-8 lead byte is an invalid sequence and becomes U+FFFD, three bytes long.
  EXPECT_EQ(clean_meta_text("caf\xC3"), "caf\xEF\xBF\xBD");

  EXPECT_EQ(attribute_value("a modelName=\"X\" modelName=\"Y\"", kModelAttributeKey), "X");
  EXPECT_EQ(attribute_value("modelName=\"no end", kModelAttributeKey), std::nullopt);
  EXPECT_EQ(attribute_value("modelName=\"" + std::string(65, 'x') + "\"", kModelAttributeKey),
            std::nullopt);

  // The first iPhone is followed by an empty run, so the search goes on to the second, whose run
  // ends at the quote.
  EXPECT_EQ(text_after_word("iPhone\0 iPhone 15 Pro\"x"s, "iPhone"), "15 Pro");
  // A long run is cut to 40 bytes, where the two helpers above reject a text that is too long.
  EXPECT_EQ(text_after_word("X-" + std::string(50, 'A'), "X-"), std::string(40, 'A'));
  EXPECT_EQ(text_after_word("GFX<b>", "GFX"), std::nullopt);
}

struct ScanCase {
  std::string name;
  std::string bytes;
  std::optional<std::string> maker, model;
};

TEST(ScanModelString, OrderedPatterns) {
  // 70 bytes exceed the 64 allowed. The case built on it adds a second, valid attribute, which
  // must not be tried.
  const std::string long_attr = "modelName=\"" + std::string(70, 'x') + "\" ";
  const ScanCase cases[] = {
      {"attribute pair wins over later words",
       "<Device manufacturer=\"Sony\" modelName=\"ILCE-7SM3\"/> Canon EOS R5\0"s, "Sony",
       "ILCE-7SM3"},
      {"too long attribute falls through", long_attr + "modelName=\"OK\" Canon EOS R6\0"s, "Canon",
       "Canon EOS R6"},
      {"blackmagic line", "Blackmagic Pocket Cinema Camera 6K\0"s, "Blackmagic",
       "Pocket Cinema Camera 6K"},
      {"blackmagic lut is no model", "Blackmagic Film to Rec709.cube\0"s, "Blackmagic",
       std::nullopt},
      {"canon", "xx Canon EOS R5\0"s, "Canon", "Canon EOS R5"},
      {"panasonic", "Panasonic DC-S5M2 "s, "Panasonic", "DC-S5M2"},
      {"panasonic short run falls to later steps", "Panasonic DC-S x FUJIFILM X-T5\0"s, "FUJIFILM",
       "X-T5"},
      {"fujifilm maker only", "FUJIFILM\0X-\0GFX\0"s, "FUJIFILM", std::nullopt},
      {"nikon", "NIKON CORP NIKON Z 8\0"s, "NIKON CORPORATION", "NIKON Z 8"},
      {"red", "KOMODO 6K\0"s, "RED", "KOMODO6K"},
      {"arri", "ALEXA Mini LF\0"s, "ARRI", "ALEXAMini LF"},
      {"apple", "Apple iPhone 15 Pro\0"s, "Apple", "iPhone15 Pro"},
      {"apple without phone is sony's", "Apple Sony"s, "Sony", std::nullopt},
      {"gopro maker only", "GoPro"s, "GoPro", std::nullopt},
      {"nothing", "plain bytes"s, std::nullopt, std::nullopt},
      {"utf16 even offset", utf16be("Canon EOS R3") + "\0\0"s, "Canon", "Canon EOS R3"},
      {"utf16 odd offset", utf16be("Canon EOS R3", true) + "\0\0"s, std::nullopt, std::nullopt},
      {"first view maker kept", "GoPro " + utf16be("modelName=\"HERO12 Black\""), "GoPro",
       "HERO12 Black"},
  };
  for (const auto& c : cases) {
    exif::MediaMeta m = scan_model_string(c.bytes);
    EXPECT_EQ(m.maker, c.maker) << c.name;
    EXPECT_EQ(m.model, c.model) << c.name;
  }
}

TEST(ScanModelString, ShortAndEmptyBuffers) {
  EXPECT_TRUE(scan_model_string("").empty());
  // One byte is less than a 16-bit unit, so the second view has nothing to read.
  EXPECT_TRUE(scan_model_string("x").empty());
}

}  // namespace
}  // namespace kivo::media

/*
 * Holds the hashes and their hex form against fixed values, so a changed seed, secret or half
 * order shows up, and checks that streaming agrees with hashing in one go.
 */
#include "base/hash.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo {
namespace {

TEST(Hash, KnownVectorsInCanonicalForm) {
  struct Case {
    std::string input, hex;
  } cases[] = {
      {"", "99aa06d3014798d86001c324468d497f"},
      {"abc", "06b05ab6733a618578af5f94892f3950"},
      {"media-hash-list", "61a67c014f703a456ee7a776fd8c06bd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex(xxh3_128(c.input.data(), c.input.size())), c.hex) << c.input;
    Xxh3Stream s;
    for (char ch : c.input) s.update(&ch, 1);  // streaming byte by byte agrees
    EXPECT_EQ(to_hex(s.digest()), c.hex) << c.input;
  }
}

TEST(Hash, SixtyFourBitFormInTheLowHalf) {
  // Values as `xxhsum -H3` prints them.
  Xxh3Stream s(HashWidth::k64);
  s.update("ab", 2);
  s.update("c", 1);
  // This equals the low half of the 128-bit vector for "abc" above.
  EXPECT_EQ(s.digest(), (Hash128{0, 0x78af5f94892f3950ULL}));
  // A stream never updated gives the hash of empty input. Here the low half of the 128-bit vector
  // differs, so the 64-bit form cannot be had by cutting the wide one.
  EXPECT_EQ(Xxh3Stream(HashWidth::k64).digest(), (Hash128{0, 0x2d06800538d394c2ULL}));
}

TEST(Hash, HexRoundTripAndRejects) {
  Hash128 h{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
  EXPECT_EQ(to_hex(h), "0123456789abcdeffedcba9876543210");
  EXPECT_EQ(parse_hex(to_hex(h)), h);
  // Upper-case digits are read too, though to_hex writes lower case.
  EXPECT_EQ(parse_hex("0123456789ABCDEFFEDCBA9876543210"), h);
  EXPECT_FALSE(parse_hex("0123"));
  // The length is right, but the last character is no hex digit.
  EXPECT_FALSE(parse_hex("0123456789abcdeffedcba987654321g"));
  EXPECT_LT((Hash128{0, 5}), (Hash128{1, 0}));  // high half compares first
}

}  // namespace
}  // namespace kivo

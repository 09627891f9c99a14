/*
 * Checks the text forms against fixed instants, including both sides of the limit at year 9999.
 */
#include "base/time_format.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(TimeFormat, Rfc3339) {
  // Three cases share one second, so only the fraction differs: 123456700 loses two trailing
  // zeros, 500000000 loses eight.
  struct Case {
    FileTime t;
    std::optional<std::string> text;
  } cases[] = {
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{1714558830, 0}, "2024-05-01T10:20:30Z"},
      {{1714558830, 123456700}, "2024-05-01T10:20:30.1234567Z"},
      {{1714558830, 500000000}, "2024-05-01T10:20:30.5Z"},
      {{-11644473600, 0}, "1601-01-01T00:00:00Z"},  // before 1970 like any other time
      {{-1, 0}, "1969-12-31T23:59:59Z"},
      {{951782400, 0}, "2000-02-29T00:00:00Z"},
      {{253402300799, 999999999}, "9999-12-31T23:59:59.999999999Z"},
      {{253402300800, 0}, std::nullopt},  // year 10000
      {{-62167219201, 0}, std::nullopt},  // year -1
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_utc(c.t), c.text) << c.t.secs;
}

// The instant is 30 seconds past 10:20, so this also shows that seconds are dropped, not rounded.
TEST(TimeFormat, HistoryAndCardLogForms) {
  EXPECT_EQ(utc_minutes(1714558830), "2024-05-01 10:20");
  EXPECT_EQ(utc_date(1714558830), "2024-05-01");
}

}  // namespace
}  // namespace kivo

/*
 * Turns seconds since 1970 into UTC calendar fields by integer arithmetic and prints them. The
 * text forms all go through civil_utc(), which relies on floor_div() to put times before 1970 on
 * the right day.
 */
#include "base/time_format.h"

#include <fmt/format.h>

#include <chrono>

namespace kivo {

namespace {

// C++ division truncates toward zero, so an inexact quotient of operands with different signs is
// lowered by one: floor_div(-1, 86400) is -1, which leaves civil_utc() a remainder of 86399, or
// 23:59:59.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

FileTime now_file_time() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // Flooring keeps the nanoseconds in range before 1970 too: -1 ns becomes second -1 and
  // 999,999,999 ns.
  return {floor_div(ns, 1'000'000'000),
          static_cast<std::uint32_t>(ns - floor_div(ns, 1'000'000'000) * 1'000'000'000)};
}

CivilTime civil_utc(std::int64_t secs) {
  std::int64_t days = floor_div(secs, 86400);
  std::int64_t rem = secs - days * 86400;
  // Days to civil date (proleptic Gregorian), after H. Hinnant's algorithm.
  std::int64_t z = days + 719468;
  // An era is 400 years, or 146,097 days, counted from 0000-03-01. Years that begin in March have
  // their leap day last.
  std::int64_t era = floor_div(z, 146097);
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  if (m <= 2) ++y;
  return {y,
          m,
          d,
          static_cast<unsigned>(rem / 3600),
          static_cast<unsigned>(rem % 3600 / 60),
          static_cast<unsigned>(rem % 60)};
}

std::optional<std::string> rfc3339_utc(const FileTime& t) {
  if (t.nanos > 999'999'999) return std::nullopt;
  CivilTime c = civil_utc(t.secs);
  if (c.year < 0 || c.year > 9999) return std::nullopt;
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day,
                                c.hour, c.minute, c.second);
  if (t.nanos != 0) {
    std::string frac = fmt::format("{:09}", t.nanos);
    // The fraction is not zero here, so a digit always remains: 500000000 leaves "5".
    frac.erase(frac.find_last_not_of('0') + 1);
    out += "." + frac;
  }
  return out + "Z";
}

std::string utc_minutes(std::int64_t secs) {
  CivilTime c = civil_utc(secs);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute);
}

std::string utc_date(std::int64_t secs) {
  CivilTime c = civil_utc(secs);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

}  // namespace kivo

// Calendar times in UTC for the records and proof files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kivo {

// A file time: seconds since 1970-01-01 00:00:00 UTC (negative before) and nanoseconds.
struct FileTime {
  std::int64_t secs = 0;
  std::uint32_t nanos = 0;  // 0 .. 999,999,999
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

FileTime now_file_time();

struct CivilTime {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};
CivilTime civil_utc(std::int64_t secs);

// RFC 3339 in UTC: 2024-05-01T10:20:30Z, with ".ddd" (nanoseconds, trailing zeros removed)
// only when the fraction is not zero. None when the year is outside 0..9999.
std::optional<std::string> rfc3339_utc(const FileTime& t);
// "YYYY-MM-DD HH:MM" and "YYYY-MM-DD" in UTC (years outside 0..9999 are written as they are).
std::string utc_minutes(std::int64_t secs);
std::string utc_date(std::int64_t secs);

}  // namespace kivo

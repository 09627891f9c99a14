// The small logs of the data folder ("wrap.log", "report-pdf.log"): one event a line, the whole
// seconds since 1970, a blank and the message. Each is bounded: past its bound it keeps only its
// newest lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kivo::settings {

// A log longer than this drops its older lines, keeping the newest within half of it.
inline constexpr std::uint64_t kSmallLogBytes = 262'144;

// The message as a log holds it: control characters (a path may hold a line break) are written
// as \xHH, so every event stays one line.
std::string log_text(std::string_view message);

// Appends the message to the log of that name in the data folder, creating both; nothing
// without a data folder, and never a failure.
void append_small_log(std::string_view log_name, std::string_view message);

}  // namespace kivo::settings

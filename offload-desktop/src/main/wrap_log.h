// "wrap.log" in the data folder, and the not-backed-up marker a wrap without backup leaves on
// the card until it reads normally again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"

namespace kivo::main {

inline constexpr char kBlackboxMarker[] = ".kivo-wrap.json";

// "SECONDS MESSAGE" on a line of its own, as every small log of the data folder is written and
// bounded (settings/small_log.h); nothing without a data folder, and never a failure.
void append_wrap_log(const std::string& message);
// The message as it is written to the log.
std::string wrap_log_text(const std::string& message);

// The wait between two tries at the marker.
using MarkerPause = std::function<void()>;
MarkerPause marker_pause(std::chrono::milliseconds wait = std::chrono::milliseconds(500));

// Deletes the marker at the card root, trying `tries` times (at least once). Its outcome goes
// to the log; an absent marker is no event, and anything but a regular file is left alone.
void remove_blackbox_marker(const std::string& root, const std::string& reason, int tries,
                            const MarkerPause& pause = marker_pause());

// The marker file a wrap wrote, so that nothing else is ever taken away in its name.
struct WrittenMarker {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
};
// Writes the marker's text at the card root and flushes it to the card. Both opens go through
// the opened root folder and never follow a link; anything in its place but a regular file of
// one name (a link, a folder, a FIFO, a file with other names) is refused untouched.
Result<WrittenMarker> write_blackbox_marker(const std::string& root, const std::string& text);
// Deletes the marker this wrap wrote, when that file is still there.
Status remove_written_marker(const std::string& root, const WrittenMarker& marker);

// A card being wrapped: while one of these lives for its root, a drive poll that finds the card
// still readable leaves its marker alone.
class WrapInFlight {
 public:
  explicit WrapInFlight(const std::string& path);
  ~WrapInFlight();
  WrapInFlight(const WrapInFlight&) = delete;
  WrapInFlight& operator=(const WrapInFlight&) = delete;

 private:
  std::string root_;
};
bool wrap_in_flight(const std::string& root);

}  // namespace kivo::main

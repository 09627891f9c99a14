// "wrap.log" in the data folder, and the not-backed-up marker a wrap without backup leaves on
// the card until it reads normally again.
#pragma once

#include <chrono>
#include <string>

namespace kivo::main {

inline constexpr char kBlackboxMarker[] = ".kivo-wrap.json";

// "SECONDS MESSAGE" on a line of its own; nothing without a data folder, and never a failure.
void append_wrap_log(const std::string& message);

// Deletes the marker at the card root, trying `tries` times (at least once) `pause` apart.
// Its outcome goes to the log; an absent marker is no event.
void remove_blackbox_marker(const std::string& root, const std::string& reason, int tries,
                            std::chrono::milliseconds pause = std::chrono::milliseconds(500));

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

// The card-log reader on any bytes (an on-card log comes from the card): never a crash, and a
// log written back reads as the same paths.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "card_log/card_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kivo::card_log::CardLog log;
  kivo::card_log::parse_card_log(text, log);
  kivo::card_log::CardLog back;
  kivo::card_log::parse_card_log(kivo::card_log::card_log_text(log), back);
  if (back.size() != log.size()) std::abort();
  for (auto a = log.begin(), b = back.begin(); a != log.end(); ++a, ++b) {
    if (a->first != b->first || a->second.checksum != b->second.checksum) std::abort();
  }
  return 0;
}

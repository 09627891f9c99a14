// The history line reader on any bytes: an entry or none, never a crash; an entry read is
// written and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "history/history.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto e = kivo::history::parse_entry_line(line);
  if (!e) return 0;
  auto back = kivo::history::parse_entry_line(kivo::history::entry_json(*e));
  if (!back || !(*back == *e)) std::abort();
  return 0;
}

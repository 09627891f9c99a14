// The settings reader on any bytes: a clear error or a record, never a crash; a record read
// is written and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto s = kivo::settings::parse_settings(text);
  if (!s) return 0;
  auto back = kivo::settings::parse_settings(kivo::settings::settings_json(*s));
  if (!back || !(*back == *s)) std::abort();
  return 0;
}

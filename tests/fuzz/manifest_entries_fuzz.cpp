// The re-check's manifest reader on arbitrary bytes: never a crash, never a read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reverify/manifest_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entries = kivo::reverify::parse_manifest_entries(text);
  if (entries) {
    for (const auto& e : *entries) (void)e.path.size();
  }
  kivo::reverify::parse_hash_value(text, 128);
  kivo::reverify::parse_hash_value(text, 64);
  return 0;
}

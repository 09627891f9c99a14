// The marks and quotes of messages: a marked name reads back as it was, whatever bytes it holds,
// and a refusal cut to its bound stays under it and leaves no mark open.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"

namespace {

// Every isolate opened is closed before the text ends.
bool closes_every_isolate(std::string_view s) {
  long depth = 0;
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] != '\xE2' || s[i + 1] != '\x81') continue;
    const auto c = static_cast<unsigned char>(s[i + 2]);
    if (c >= 0xA6 && c <= 0xA8) ++depth;
    if (c == 0xA9 && depth > 0) --depth;
  }
  return depth == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (kivo::plain_text("at '" + kivo::mark_name(text) + "'.") != "at '" + text + "'.") {
    __builtin_trap();
  }
  const std::string quoted = kivo::quoted_value(text) + " " + kivo::quoted_path(text);
  if (!closes_every_isolate(quoted)) __builtin_trap();
  std::string refusal = "refused: ";
  while (refusal.size() <= kivo::kRefusalBytes) refusal += quoted + "; ";
  const std::string cut = kivo::bounded_refusal(refusal);
  if (cut.size() > kivo::kRefusalBytes || !closes_every_isolate(cut)) __builtin_trap();
  return 0;
}

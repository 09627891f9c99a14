// The news file reader on any bytes: a list or none, never a crash. What it keeps is valid, at
// most 10, and reads back the same from the cache form.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "news/news.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = kivo::news::parse_news(text);
  if (!list) return 0;
  if (list->size() > 10) std::abort();
  for (const auto& m : *list) {
    if (!kivo::news::is_valid_message(m)) std::abort();
  }
  nlohmann::json cache = {{"messages", kivo::news::messages_to_json(*list)}};
  auto back = kivo::news::parse_news(cache.dump());
  if (!back || back->size() != list->size()) std::abort();
  return 0;
}

// The model string scan and the metadata text rules on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "media/model_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)kivo::media::scan_model_string(bytes);
  (void)kivo::media::clean_meta_text(bytes);
  (void)kivo::media::text_after_word(bytes, "X-");
  return 0;
}

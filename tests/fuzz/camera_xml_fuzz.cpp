// The readers of a card's XML metadata on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "camera/names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view xml(reinterpret_cast<const char*>(data), size);
  (void)kivo::camera::device_model_attribute(xml);
  (void)kivo::camera::model_name_element(xml);
  return 0;
}

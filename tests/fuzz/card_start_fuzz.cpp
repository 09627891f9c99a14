// The card-start tests on arbitrary bytes: never a crash, never a read past the bytes given,
// and the wrap transform always undoes itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "volume/card_start.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivo::volume;
  std::vector<std::uint8_t> bytes(data, data + size);
  (void)is_card_filesystem(bytes);
  (void)card_start_serial(bytes);
  WrapClass c = classify_wrapped(bytes);
  bool mark = size > 0 && (data[0] & 1);
  std::vector<std::uint8_t> flipped = bytes;
  wrap_transform(flipped, mark);
  wrap_transform(flipped, mark);
  if (flipped != bytes) std::abort();
  (void)c;
  return 0;
}

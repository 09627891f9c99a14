// The minisign key and signature readers on any bytes: a value or an error, never a crash; a
// signature read is checked against a key without a crash either.
#include <cstdint>
#include <string_view>

#include "update/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto key = kivo::update::read_public_key(text);
  auto sig = kivo::update::read_signature(text);
  if (key && sig) {
    static const char digest[64] = {};
    (void)kivo::update::verify_signature(*key, *sig, std::string_view(digest, sizeof digest));
  }
  return 0;
}

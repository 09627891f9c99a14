// The two update manifests (the version check's and the self-update's) on any bytes: a release
// or none, never a crash; a version taken is always a version text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/self_update.h"
#include "update/update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto r = kivo::update::parse_latest_release(text)) {
    if (r->version.empty() || !kivo::update::is_version_text(r->version)) std::abort();
    (void)kivo::update::parse_version(r->version);
  }
  if (auto o = kivo::update::parse_update_manifest(text)) {
    if (o->version.empty() || !o->url.starts_with("https://")) std::abort();
  }
  (void)kivo::update::parse_version(text);
  return 0;
}

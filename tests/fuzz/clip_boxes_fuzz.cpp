// The clip metadata reader on arbitrary file contents (MP4/MOV box walk, or the scan of any
// other clip), and each box payload reader on raw bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "exif/byte_source.h"
#include "media/clip_meta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kivo::exif::MemorySource src(bytes);
  (void)kivo::media::read_clip_metadata(src);
  (void)kivo::media::read_moov(bytes);
  (void)kivo::media::read_mp4_meta(bytes);
  (void)kivo::media::read_udta(bytes);
  (void)kivo::media::read_uuid_box(bytes);
  return 0;
}

// The EXIF reader on arbitrary file contents, and its TIFF and box helpers on raw buffers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "exif/boxes.h"
#include "exif/byte_source.h"
#include "exif/exif_reader.h"
#include "exif/tiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kivo::exif::MemorySource src(bytes);
  (void)kivo::exif::read_exif_model(src);
  if (auto t = kivo::exif::find_tiff_header(bytes)) {
    (void)kivo::exif::read_ifd_make_model(bytes, *t);
  }
  // Any offset into the buffer, as a damaged header could name.
  if (size >= 2) (void)kivo::exif::read_ifd_make_model(bytes, data[0] % size);
  for (const auto& box : kivo::exif::child_boxes(bytes)) (void)box.payload_of(bytes);
  return 0;
}

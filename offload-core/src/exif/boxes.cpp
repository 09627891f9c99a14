/*
 * Splits a buffer into the boxes lying side by side in it, without descending into them; a caller
 * goes deeper by passing a payload back in.
 */
#include "exif/boxes.h"

#include "exif/byte_source.h"

namespace kivo::exif {

std::vector<BoxEntry> child_boxes(std::string_view bytes) {
  std::vector<BoxEntry> out;
  const std::uint64_t n = bytes.size();
  std::uint64_t at = 0;
  while (n - at >= 8) {
    std::uint64_t size = be32(bytes, at);
    std::uint32_t type = be32(bytes, at + 4);
    std::uint64_t header = 8;
    if (size == 0) {
      size = n - at;
    } else if (size == 1) {
      if (n - at < 16) break;
      size = be64(bytes, at + 8);
      header = 16;
      if (size < 16) break;
    } else if (size < 8) {
      break;
    }
    // Keeps at no greater than n, so n - at never wraps. A 10-byte box at 0 gives payload 8, end
    // 10, and the next header is read at 10.
    if (size > n - at) break;  // also what would wrap around
    out.push_back({at + header, type, at + size});
    at += size;
  }
  return out;
}

bool is_canon_uuid_payload(std::string_view payload) {
  return payload.size() >= kCanonUuid.size() && payload.substr(0, kCanonUuid.size()) == kCanonUuid;
}

}  // namespace kivo::exif

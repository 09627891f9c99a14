// Box lists of the ISO base media file format (MP4, MOV, CR3), read from a buffer.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kivo::exif {

// A box type as its four bytes read big-endian.
constexpr std::uint32_t fourcc(std::string_view t) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(t[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(t[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(t[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(t[3]));
}

struct BoxEntry {
  std::uint64_t payload = 0;  // offset of the payload in the buffer
  std::uint32_t type = 0;
  std::uint64_t end = 0;  // one past the box

  std::string_view payload_of(std::string_view bytes) const {
    return bytes.substr(payload, end - payload);
  }
};

// The boxes one after the other from offset 0; a malformed header or a box running past the
// buffer ends the list.
std::vector<BoxEntry> child_boxes(std::string_view bytes);

// The Canon metadata box is a "uuid" box whose payload begins with these 16 bytes.
inline constexpr std::string_view kCanonUuid =
    "\x85\xC0\xB6\x87\x82\x0F\x11\xE0\x81\x11\xF4\xCE\x46\x2B\x6A\x48";

bool is_canon_uuid_payload(std::string_view payload);

}  // namespace kivo::exif

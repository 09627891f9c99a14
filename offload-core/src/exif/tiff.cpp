/*
 * Locates a TIFF header in a buffer and reads the maker and model from its first directory.
 * find_tiff_header yields the offset that read_ifd_make_model takes as its base, because positions
 * stored in the structure count from that header and not from the start of the buffer. Damaged
 * entries are skipped one by one, so the others can still give an answer.
 */
#include "exif/tiff.h"

#include <cstdint>
#include <string>

#include "base/text.h"

namespace kivo::exif {

namespace {

// Reads integers in the byte order the header names; callers check the range first. The bytes 08
// 00 00 00 give 8 when little is set and 0x08000000 otherwise.
struct Order {
  bool little;
  std::uint16_t u16(std::string_view b, std::size_t at) const {
    auto x = static_cast<unsigned char>(b[at]), y = static_cast<unsigned char>(b[at + 1]);
    return static_cast<std::uint16_t>(little ? (y << 8 | x) : (x << 8 | y));
  }
  std::uint32_t u32(std::string_view b, std::size_t at) const {
    std::uint32_t lo = u16(b, at), hi = u16(b, at + 2);
    return little ? (hi << 16 | lo) : (lo << 16 | hi);
  }
};

constexpr std::uint16_t kTagMake = 271;
constexpr std::uint16_t kTagModel = 272;
constexpr std::uint16_t kTypeAscii = 2;

}  // namespace

std::optional<std::size_t> find_tiff_header(std::string_view b) {
  if (b.size() >= 4) {
    auto head = b.substr(0, 4);
    if (head == std::string_view("II*\0", 4) || head == std::string_view("MM\0*", 4) ||
        head == std::string_view("IIU\0", 4)) {
      return 0;
    }
  }
  if (b.size() < 6 || b.substr(0, 2) != "\xFF\xD8") return std::nullopt;
  std::size_t at = 2;
  while (true) {
    // At least 4 bytes remain here: the marker, its type and its length.
    if (b.size() - at < 4 || static_cast<unsigned char>(b[at]) != 0xFF) return std::nullopt;
    unsigned char type = static_cast<unsigned char>(b[at + 1]);
    if (type == 0xD9 || type == 0xDA) return std::nullopt;
    std::size_t len =
        static_cast<unsigned char>(b[at + 2]) << 8 | static_cast<unsigned char>(b[at + 3]);
    // The length counts its own two bytes but not the two marker bytes. A segment at 2 with length
    // 16 therefore ends at 20, where the next marker is expected.
    if (len < 2 || 2 + len > b.size() - at) return std::nullopt;
    if (type == 0xE1 && b.size() - at >= 10 && b.substr(at + 4, 4) == "Exif" && b[at + 8] == 0 &&
        b[at + 9] == 0) {
      // Skips marker and length (4 bytes) and "Exif" with its two zero bytes (6).
      return at + 10;
    }
    at += 2 + len;
  }
}

MediaMeta read_ifd_make_model(std::string_view b, std::size_t t) {
  MediaMeta meta;
  if (t > b.size() || b.size() - t < 8) return meta;
  Order order;
  if (b.substr(t, 2) == "II") {
    order.little = true;
  } else if (b.substr(t, 2) == "MM") {
    order.little = false;
  } else {
    return meta;
  }
  const std::uint64_t n = b.size();
  // Widened to 64 bits so that adding a stored 32-bit offset cannot wrap. With t = 30 and a stored
  // 8, the directory is at 38.
  std::uint64_t dir = t + static_cast<std::uint64_t>(order.u32(b, t + 4));
  if (dir + 2 > n) return meta;
  std::uint16_t count = order.u16(b, dir);
  for (std::uint64_t j = 0; j < count; ++j) {
    std::uint64_t e = dir + 2 + 12 * j;
    // Only tag, type and count are required here, because an inline value may be shorter than its
    // four-byte field; the value has its own check below.
    if (e + 8 > n) break;
    std::uint16_t tag = order.u16(b, e);
    if ((tag != kTagMake && tag != kTagModel) || order.u16(b, e + 2) != kTypeAscii) continue;
    std::uint64_t len = order.u32(b, e + 4);
    std::uint64_t value;
    // Up to four bytes sit in the entry itself: "RED" with its zero byte has count 4 and starts at
    // e + 8. Longer text is reached through an offset stored there.
    if (len <= 4) {
      value = e + 8;
      if (value + len > n) continue;
    } else {
      if (e + 12 > n) continue;
      value = t + static_cast<std::uint64_t>(order.u32(b, e + 8));
      if (value > n || len > n - value) continue;
    }
    std::string_view raw = b.substr(value, len);
    raw = raw.substr(0, raw.find('\0'));
    std::string text(trim(lossy_utf8(raw)));
    // A blank value leaves an earlier one in place, while a later non-blank duplicate replaces it.
    if (text.empty()) continue;
    (tag == kTagMake ? meta.maker : meta.model) = std::move(text);
  }
  return meta;
}

}  // namespace kivo::exif

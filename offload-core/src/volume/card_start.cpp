/*
 * Recognises a card from the bytes at its start, by fixed signatures at fixed offsets.
 * classify_wrapped undoes the inversion on a copy and puts the result through the same test as a
 * normal card, first without the mark and then with it. The functions keep no state.
 */
#include "volume/card_start.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace kivo::volume {

namespace {

bool text_at(Bytes b, std::size_t offset, std::string_view text) {
  return b.size() >= offset + text.size() &&
         std::memcmp(b.data() + offset, text.data(), text.size()) == 0;
}

// Does not check the length; card_start_serial calls it only with at least 512 bytes, and its
// highest offset is 100.
std::uint32_t le32(Bytes b, std::size_t offset) {
  return static_cast<std::uint32_t>(b[offset]) | static_cast<std::uint32_t>(b[offset + 1]) << 8 |
         static_cast<std::uint32_t>(b[offset + 2]) << 16 |
         static_cast<std::uint32_t>(b[offset + 3]) << 24;
}

}  // namespace

bool is_card_filesystem(Bytes start) {
  Bytes b = start.first(std::min(start.size(), kCardTestBytes));
  if (b.size() < 512) return false;
  // Two zero bytes here settle the branch: such a start can only pass as HFS Plus or HFSX, never
  // as a boot sector.
  if (b.size() >= 1028 && b[510] == 0 && b[511] == 0) {
    return (text_at(b, 1024, "H+") && b[1026] == 0 && b[1027] == 4) ||
           (text_at(b, 1024, "HX") && b[1026] == 0 && b[1027] == 5);
  }
  if (b[510] != 0x55 || b[511] != 0xAA) return false;
  return text_at(b, 3, "EXFAT   ") || text_at(b, 3, "NTFS    ") || text_at(b, 54, "FAT") ||
         text_at(b, 82, "FAT32   ") || text_at(b, 3, "MSDOS") || text_at(b, 3, "MSWIN");
}

void wrap_transform(std::span<std::uint8_t> bytes, bool mark) {
  for (std::uint8_t& c : bytes) c = static_cast<std::uint8_t>(~c);
  if (mark && bytes.size() > 510) {
    // A boot sector's 0x55 inverts to 0xAA and is marked to 0xF0; the second pass gives 0x0F and
    // then 0x55 again.
    bytes[510] ^= kNoBackupMark;
    if (bytes.size() >= 512) bytes[511] ^= kNoBackupMark;
  }
}

WrapClass classify_wrapped(Bytes start) {
  if (start.empty()) return WrapClass::kNeither;
  std::vector<std::uint8_t> copy(start.begin(),
                                 start.begin() + std::min(start.size(), kCardTestBytes));
  wrap_transform(copy, false);
  if (is_card_filesystem(copy)) return WrapClass::kWrapped;
  if (copy.size() > 510) {
    copy[510] ^= kNoBackupMark;
    if (copy.size() >= 512) copy[511] ^= kNoBackupMark;
  }
  return is_card_filesystem(copy) ? WrapClass::kWrappedNoBackup : WrapClass::kNeither;
}

std::optional<std::uint32_t> card_start_serial(Bytes start) {
  if (!is_card_filesystem(start) || start.size() < 512) return std::nullopt;
  if (text_at(start, 3, "EXFAT   ")) return le32(start, 100);
  if (text_at(start, 3, "NTFS    ")) return le32(start, 72);  // low half of the 64-bit serial
  // Tested before the plain FAT text because the serial sits at a different offset in FAT32.
  // Starts known only by MSDOS or MSWIN, and HFS ones, yield none.
  if (text_at(start, 82, "FAT32   ")) return le32(start, 67);
  if (text_at(start, 54, "FAT")) return le32(start, 39);
  return std::nullopt;
}

}  // namespace kivo::volume

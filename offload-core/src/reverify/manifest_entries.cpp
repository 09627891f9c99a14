/*
 * Turns the text of a checksum manifest into a flat list of paths with their recorded hashes. The
 * XML is parsed as a whole first; each entry's hash text then goes through parse_hash_value, whose
 * failure leaves that one entry without a hash instead of failing the list.
 */
#include "reverify/manifest_entries.h"

#include <fmt/format.h>

#include <pugixml.hpp>

#include "base/text.h"

namespace kivo::reverify {

std::optional<Hash128> parse_hash_value(std::string_view text, unsigned bits) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  // Four bits a digit, counted once the leading zeros are gone: for 64 bits, 16 digits pass and 17
  // do not.
  if (text.size() * 4 > bits) return std::nullopt;
  Hash128 h;
  for (char c : text) {
    int v = hex_value(c);
    if (v < 0) return std::nullopt;
    h.high = (h.high << 4) | (h.low >> 60);
    h.low = (h.low << 4) | static_cast<std::uint64_t>(v);
  }
  return h;
}

Result<std::vector<ManifestEntry>> parse_manifest_entries(std::string_view text) {
  pugi::xml_document doc;
  // No DOCTYPE handling and no external entities: only the five predefined ones and
  // character references are decoded.
  pugi::xml_parse_result parsed =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    return fail(Error::invalid_input(
        fmt::format("the checksum manifest is damaged ({} at byte {}) - nothing was checked",
                    parsed.description(), parsed.offset)));
  }
  std::vector<ManifestEntry> entries;
  for (pugi::xml_node hashes : doc.child("hashlist").children("hashes")) {
    for (pugi::xml_node hash : hashes.children("hash")) {
      ManifestEntry e;
      e.path = hash.child("path").child_value();
      // The 128-bit hash wins when an entry has both, and an unreadable one does not fall back to
      // xxh3.
      if (pugi::xml_node x = hash.child("xxh128")) {
        e.hash = parse_hash_value(x.child_value(), 128);
      } else if (pugi::xml_node x3 = hash.child("xxh3")) {
        e.width = HashWidth::k64;
        e.hash = parse_hash_value(x3.child_value(), 64);
      }
      entries.push_back(std::move(e));
    }
  }
  return entries;
}

}  // namespace kivo::reverify

/*
 * Feeds each visible file's path, size and write time into one hash stream in the order given, so
 * the same files in another order give another digest.
 */
#include "card/fingerprint.h"

#include <cstdint>

#include "base/hash.h"
#include "base/text.h"
#include "card/walk.h"
#include "platform/file_ops.h"

namespace kivo::card {

namespace {

// Low byte first on every machine: 258 becomes 02 01 and six zero bytes.
void feed_le64(Xxh3Stream& h, std::uint64_t v) {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  h.update(b, sizeof b);
}

bool is_hidden(const CardFile& rel) {
  for (const auto& c : rel) {
    if (c.native().starts_with('.')) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> compute_card_fingerprint(const std::filesystem::path& root) {
  auto files = list_card_files(root);
  if (!files) return std::nullopt;
  return card_fingerprint_of(root, *files);
}

std::string card_fingerprint_of(const std::filesystem::path& root,
                                const std::vector<CardFile>& files) {
  Xxh3Stream h;
  for (const CardFile& rel : files) {
    if (is_hidden(rel)) continue;
    auto meta = platform::stat_file(root / rel);
    // A file that cannot be looked up is left out, and the rest still give a fingerprint.
    if (!meta) continue;
    std::string text = path_text(rel.generic_string());
    h.update(text.data(), text.size());
    feed_le64(h, meta->size);
    // Without the clamp a negative time would wrap to a huge number.
    feed_le64(h, meta->modified.secs < 0 ? 0 : static_cast<std::uint64_t>(meta->modified.secs));
  }
  return to_hex(h.digest());
}

}  // namespace kivo::card

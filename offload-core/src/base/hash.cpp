/*
 * Wraps the XXH3 calls of xxHash so that both widths answer a Hash128, and turns that value into
 * hex text and back. A stream fixes its width at reset; update and digest branch on the stored
 * width, because the 64-bit and 128-bit calls must not be mixed on one state.
 */
#include "base/hash.h"

#include <fmt/format.h>
#include <xxhash.h>

#include "base/text.h"

namespace kivo {

namespace {
Hash128 from_xxh(XXH128_hash_t h) { return {h.high64, h.low64}; }
}  // namespace

// Each half is padded to 16 digits; with leading zeros lost, parse_hex would refuse the text for
// its length.
std::string to_hex(const Hash128& h) { return fmt::format("{:016x}{:016x}", h.high, h.low); }

std::optional<Hash128> parse_hex(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  std::uint64_t halves[2] = {0, 0};
  for (std::size_t i = 0; i < 32; ++i) {
    int v = hex_value(text[i]);
    if (v < 0) return std::nullopt;
    // Digits 0 to 15 fill the high half and 16 to 31 the low one, each moving the earlier ones up
    // 4 bits: "1" then "f" gives 0x1f.
    halves[i / 16] = (halves[i / 16] << 4) | static_cast<std::uint64_t>(v);
  }
  return Hash128{halves[0], halves[1]};
}

struct Xxh3Stream::State {
  XXH3_state_t* s = XXH3_createState();
  HashWidth width;
  explicit State(HashWidth w) : width(w) {
    // Throwing here skips the destructor, which is fine as there is no state to free.
    if (s == nullptr) throw std::bad_alloc();
    if (width == HashWidth::k64) {
      XXH3_64bits_reset(s);
    } else {
      XXH3_128bits_reset(s);
    }
  }
  ~State() { XXH3_freeState(s); }
};

Xxh3Stream::Xxh3Stream(HashWidth width) : state_(std::make_unique<State>(width)) {}
// Defaulted here because unique_ptr needs the complete State to destroy it. A moved-from stream
// holds no state and must not be used until assigned again.
Xxh3Stream::~Xxh3Stream() = default;
Xxh3Stream::Xxh3Stream(Xxh3Stream&&) noexcept = default;
Xxh3Stream& Xxh3Stream::operator=(Xxh3Stream&&) noexcept = default;

void Xxh3Stream::update(const void* data, std::size_t len) {
  if (len == 0) return;
  if (state_->width == HashWidth::k64) {
    XXH3_64bits_update(state_->s, data, len);
  } else {
    XXH3_128bits_update(state_->s, data, len);
  }
}

// Leaves the state as it was, so updates may go on afterwards.
Hash128 Xxh3Stream::digest() const {
  if (state_->width == HashWidth::k64) return {0, XXH3_64bits_digest(state_->s)};
  return from_xxh(XXH3_128bits_digest(state_->s));
}

Hash128 xxh3_128(const void* data, std::size_t len) { return from_xxh(XXH3_128bits(data, len)); }

}  // namespace kivo

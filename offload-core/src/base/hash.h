// XXH3-128 (seed 0, default secret): the content hash of every copy.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

// One unsigned 128-bit value, compared as such (high half first).
struct Hash128 {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  friend auto operator<=>(const Hash128&, const Hash128&) = default;
};

// The canonical form: 32 lower-case hex digits, high 64 bits first (as `xxhsum -H2` prints).
std::string to_hex(const Hash128& h);
std::optional<Hash128> parse_hex(std::string_view text);

// XXH3 comes in a 128-bit and a 64-bit form; a 64-bit value is held in the low half.
enum class HashWidth { k128, k64 };

// Streaming XXH3 (128-bit unless asked otherwise). Movable, not copyable.
class Xxh3Stream {
 public:
  explicit Xxh3Stream(HashWidth width = HashWidth::k128);
  ~Xxh3Stream();
  Xxh3Stream(Xxh3Stream&&) noexcept;
  Xxh3Stream& operator=(Xxh3Stream&&) noexcept;
  void update(const void* data, std::size_t len);
  Hash128 digest() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Hash128 xxh3_128(const void* data, std::size_t len);

}  // namespace kivo

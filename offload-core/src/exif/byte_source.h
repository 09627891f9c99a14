// Random access to the bytes of a file under inspection, or of a buffer (tests, fuzzing).
// Readers of camera files go through it so every read is bounded and checked in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::exif {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads up to len bytes at offset into buf; fewer only at the end of the data. Nothing on
  // an I/O error.
  virtual std::optional<std::size_t> read_at(std::uint64_t offset, char* buf, std::size_t len) = 0;
};

// A regular file opened for reading; nullptr when it cannot be opened or is no regular file
// (a FIFO or device named like a clip must not block or stream forever).
std::unique_ptr<ByteSource> open_file_source(const std::filesystem::path& path);

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::optional<std::size_t> read_at(std::uint64_t offset, char* buf, std::size_t len) override;

 private:
  std::string_view bytes_;
};

// Up to len bytes from offset (fewer at the end); nothing on an I/O error. len is a bound the
// caller chose, never a length read from the data.
std::optional<std::string> read_up_to(ByteSource& src, std::uint64_t offset, std::size_t len);
// Exactly len bytes from offset; nothing when the data is shorter or a read fails. Checks the
// range against the size before allocating.
std::optional<std::string> read_exact(ByteSource& src, std::uint64_t offset, std::size_t len);

inline std::uint16_t be16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) << 8 |
                                    static_cast<unsigned char>(b[at + 1]));
}
inline std::uint32_t be32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(be16(b, at)) << 16 | be16(b, at + 2);
}
inline std::uint64_t be64(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(be32(b, at)) << 32 | be32(b, at + 4);
}

}  // namespace kivo::exif

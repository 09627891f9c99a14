/*
 * Keeps copies of normal card starts as files and finds the one a given medium was made from. A
 * copy is a header line with length and hash, then the raw bytes, and load accepts it only when
 * all of these agree. The lookup goes by content: names only set the order in which
 * find_wrap_backup tries the files. A new copy gets its name from free_wrap_backup_name before it
 * is saved, so that another card's copy is not overwritten.
 */
#include "volume/wrap_backup.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <string_view>
#include <system_error>

#include "base/atomic_file.h"
#include "base/hash.h"
#include "volume/card_start.h"

namespace kivo::volume {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMagic = "kivo-card-start";
constexpr std::string_view kSuffix = ".kivo-start";
constexpr std::size_t kMaxCopies = 1 << 16;  // a bound on the names a lookup holds
// 57 bytes with the newline: 15 for the magic, 7 digits, 32 hex digits, two spaces and the line
// end. The fixed size lets a lookup reject files by size alone.
constexpr std::size_t kHeaderSize = kMagic.size() + 1 + 7 + 1 + 32 + 1;

// Each byte may be original or inverted on its own, so a half-written start still matches: for
// 0x55 the medium may hold 0x55 or 0xAA. Bytes 510 and 511 may also carry the no-backup mark on
// top of the inversion.
bool made_from(std::span<const std::uint8_t> normal, std::span<const std::uint8_t> medium) {
  if (normal.size() != medium.size() || normal.empty()) return false;
  for (std::size_t i = 0; i < normal.size(); ++i) {
    std::uint8_t n = normal[i], m = medium[i];
    std::uint8_t wrapped = static_cast<std::uint8_t>(~n);
    if (m == n || m == wrapped) continue;
    if ((i == 510 || i == 511) && m == (wrapped ^ kNoBackupMark)) continue;
    return false;
  }
  return true;
}

// Header line "kivo-card-start <length> <xxh3-128>\n", then the bytes. With `medium`, a copy
// it was not made from is passed over after its first 4 KiB, so that many old copies cost
// little to look through.
std::optional<std::vector<std::uint8_t>> load(
    const fs::path& file, std::optional<std::span<const std::uint8_t>> medium = std::nullopt) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string header;
  if (!std::getline(in, header) || header.size() > 80) return std::nullopt;
  std::string_view h = header;
  if (!h.starts_with(kMagic) || h.size() + 1 != kHeaderSize) return std::nullopt;
  if (h[kMagic.size()] != ' ' || h[kMagic.size() + 8] != ' ') return std::nullopt;
  std::string_view length_text = h.substr(kMagic.size() + 1, 7);
  std::size_t length = 0;
  for (char c : length_text) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + static_cast<std::size_t>(c - '0');
  }
  // Checked before the buffer is allocated, so a damaged header cannot ask for more than a card
  // start.
  if (length > kCardStartBytes) return std::nullopt;
  // Equal lengths are also what makes medium->first(first) below valid.
  if (medium && medium->size() != length) return std::nullopt;
  auto hash = parse_hex(h.substr(h.size() - 32));
  if (!hash) return std::nullopt;
  std::vector<std::uint8_t> bytes(length);
  const std::size_t first = std::min(length, kCardTestBytes);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(first));
  if (static_cast<std::size_t>(in.gcount()) != first) return std::nullopt;
  if (medium && !made_from(std::span(bytes).first(first), medium->first(first))) {
    return std::nullopt;
  }
  in.read(reinterpret_cast<char*>(bytes.data() + first),
          static_cast<std::streamsize>(length - first));
  // Bytes after the stated length make the file invalid, just as missing ones do.
  if (static_cast<std::size_t>(in.gcount()) != length - first || in.peek() != EOF) {
    return std::nullopt;
  }
  if (xxh3_128(bytes.data(), bytes.size()) != *hash) return std::nullopt;
  if (medium && !made_from(bytes, *medium)) return std::nullopt;
  return bytes;
}

}  // namespace

// Serial 0x1a2b3c4d on /dev/sdb1 gives "1a2b3c4d-sdb1.kivo-start". "noserial" has eight characters
// like the hex form, so the device part starts at the same place in both.
std::string wrap_backup_name(std::optional<std::uint32_t> serial, const fs::path& device) {
  std::string dev;
  for (char c : device.filename().string()) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_' || c == '.';
    dev += keep ? c : '_';
  }
  if (dev.empty()) dev = "device";
  std::string id = serial ? fmt::format("{:08x}", *serial) : "noserial";
  return id + "-" + dev + std::string(kSuffix);
}

std::string free_wrap_backup_name(const fs::path& dir, std::optional<std::uint32_t> serial,
                                  const fs::path& device, std::span<const std::uint8_t> normal) {
  std::string name = wrap_backup_name(serial, device);
  std::error_code ec;
  // A damaged file under this name loads as nothing and so differs from the new start; it is left
  // alone and the longer name is used.
  if (!fs::exists(dir / name, ec) ||
      load(dir / name) == std::vector(normal.begin(), normal.end())) {
    return name;
  }
  // Another card with the same serial in the same reader: its copy stays, this one is told
  // apart by its own hash.
  std::string id = serial ? fmt::format("{:08x}", *serial) : "noserial";
  return id + "-" + to_hex(xxh3_128(normal.data(), normal.size())).substr(0, 16) +
         name.substr(id.size());
}

Status save_wrap_backup(const fs::path& dir, const std::string& name,
                        std::span<const std::uint8_t> normal) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(Error::system(ec.value()));
  // The length is padded to seven digits, 512 as 0000512, because load expects the header at its
  // fixed size.
  std::string out = fmt::format("{} {:07} {}\n", kMagic, normal.size(),
                                to_hex(xxh3_128(normal.data(), normal.size())));
  out.append(reinterpret_cast<const char*>(normal.data()), normal.size());
  return write_file_atomic(dir / name, out, {.temp_path = {}, .mode = 0600});
}

std::optional<WrapBackup> find_wrap_backup(const fs::path& dir, const fs::path& device,
                                           std::span<const std::uint8_t> medium) {
  std::error_code ec;
  std::vector<fs::path> mine, others;
  // Only the device part is compared, since a wrapped medium shows its serial inverted.
  const std::string tail = wrap_backup_name(0, device).substr(8);  // "-<device>.kivo-start"
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.ends_with(kSuffix)) continue;
    (name.ends_with(tail) ? mine : others).push_back(it->path());
    if (mine.size() + others.size() >= kMaxCopies) break;
  }
  std::sort(mine.begin(), mine.end());
  std::sort(others.begin(), others.end());
  // Copies made under the same device name are tried first, but the others follow, as the card may
  // now sit in another reader.
  mine.insert(mine.end(), others.begin(), others.end());
  for (const fs::path& file : mine) {
    // Spares opening files of another length; one whose size cannot be read is passed over.
    if (fs::file_size(file, ec) != kHeaderSize + medium.size() || ec) continue;
    if (auto normal = load(file, medium)) return WrapBackup{file, std::move(*normal)};
  }
  return std::nullopt;
}

}  // namespace kivo::volume

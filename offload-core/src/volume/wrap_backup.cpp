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
constexpr std::size_t kMaxCopies = 512;  // a bound on what a lookup reads
constexpr std::size_t kHeaderSize = kMagic.size() + 1 + 7 + 1 + 32 + 1;

// Header line "kivo-card-start <length> <xxh3-128>\n", then the bytes.
std::optional<std::vector<std::uint8_t>> load(const fs::path& file) {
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
  if (length > kCardStartBytes) return std::nullopt;
  auto hash = parse_hex(h.substr(h.size() - 32));
  if (!hash) return std::nullopt;
  std::vector<std::uint8_t> bytes(length);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
  if (static_cast<std::size_t>(in.gcount()) != length || in.peek() != EOF) return std::nullopt;
  if (xxh3_128(bytes.data(), bytes.size()) != *hash) return std::nullopt;
  return bytes;
}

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

}  // namespace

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

Status save_wrap_backup(const fs::path& dir, const std::string& name,
                        std::span<const std::uint8_t> normal) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(Error::system(ec.value()));
  std::string out = fmt::format("{} {:07} {}\n", kMagic, normal.size(),
                                to_hex(xxh3_128(normal.data(), normal.size())));
  out.append(reinterpret_cast<const char*>(normal.data()), normal.size());
  return write_file_atomic(dir / name, out, {.temp_path = {}, .mode = 0600});
}

std::optional<WrapBackup> find_wrap_backup(const fs::path& dir, const fs::path& device,
                                           std::span<const std::uint8_t> medium) {
  std::error_code ec;
  std::vector<fs::path> mine, others;
  const std::string tail = wrap_backup_name(0, device).substr(8);  // "-<device>.kivo-start"
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.ends_with(kSuffix)) continue;
    (name.ends_with(tail) ? mine : others).push_back(it->path());
    if (mine.size() + others.size() >= kMaxCopies) break;
  }
  std::sort(mine.begin(), mine.end());
  std::sort(others.begin(), others.end());
  mine.insert(mine.end(), others.begin(), others.end());
  for (const fs::path& file : mine) {
    if (fs::file_size(file, ec) != kHeaderSize + medium.size() || ec) continue;
    auto normal = load(file);
    if (normal && made_from(*normal, medium)) return WrapBackup{file, std::move(*normal)};
  }
  return std::nullopt;
}

}  // namespace kivo::volume

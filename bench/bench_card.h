// The synthetic card the benchmarks copy: three large clips, twenty medium files and many
// small stills, of pseudo-random bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace bench {

constexpr std::uint64_t MiB = 1024 * 1024;

// A card of mixed sizes: three large clips, a few dozen medium files, many small ones.
inline std::vector<std::pair<std::string, std::uint64_t>> card_files(std::uint64_t total) {
  std::vector<std::pair<std::string, std::uint64_t>> files;
  std::uint64_t large = total * 22 / 100, medium = total * 3 / 200, small_total = total * 4 / 100;
  for (int i = 0; i < 3; ++i) files.push_back({fmt::format("CLIP/A{:03}.MOV", i), large + 12345});
  for (int i = 0; i < 20; ++i) files.push_back({fmt::format("CLIP/B{:03}.MP4", i), medium + 77});
  std::mt19937_64 rng(42);
  for (std::uint64_t used = 0, i = 0; used < small_total; ++i) {
    std::uint64_t n = 16 * 1024 + rng() % (256 * 1024);
    files.push_back({fmt::format("DCIM/100CAM/IMG_{:04}.JPG", i), n});
    used += n;
  }
  return files;
}

inline void write_random(const std::filesystem::path& p, std::uint64_t size, std::mt19937_64& rng) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  std::vector<std::uint64_t> buf(MiB / 8);
  while (size > 0) {
    for (auto& w : buf) w = rng();
    std::uint64_t n = std::min<std::uint64_t>(size, MiB);
    f.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(n));
    size -= n;
  }
}

// A shell word holding `s` as it is.
inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Writes the files below `root`; answers their total size.
inline std::uint64_t write_card(const std::filesystem::path& root,
                                const std::vector<std::pair<std::string, std::uint64_t>>& files) {
  std::mt19937_64 rng(7);
  std::uint64_t total = 0;
  for (const auto& [rel, size] : files) {
    write_random(root / rel, size, rng);
    total += size;
  }
  return total;
}

}  // namespace bench

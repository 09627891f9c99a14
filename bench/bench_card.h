// The synthetic card the benchmarks copy: three large clips, twenty medium files and many
// small stills, of pseudo-random bytes.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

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

// The disk's own pace for what a verified copy must do at least: `total` bytes written to each
// of two files at once and made durable, then both read back past the page cache. Measured with
// fio, so the baseline is none of our code. Answers seconds, or a negative value without fio.
inline double disk_floor_seconds(const std::filesystem::path& dir, std::uint64_t total) {
  std::filesystem::create_directories(dir);
  const std::string a = shell_quote((dir / "floor1").string());
  const std::string b = shell_quote((dir / "floor2").string());
  auto pass = [&](const char* rw) {
    return fmt::format(
        "fio --output=/dev/null --direct=1 --bs=8M --ioengine=psync --end_fsync=1 --size={0} "
        "--rw={1} --name=a --filename={2} --name=b --filename={3}",
        total, rw, a, b);
  };
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system((pass("write") + " && " + pass("read")).c_str());
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::filesystem::remove_all(dir);
  return rc == 0 ? secs : -1.0;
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

// The synthetic cards the benchmarks copy, of pseudo-random bytes, and what the benchmarks
// share: timing, shell commands and the median of the rounds.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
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

// A card of many small files: `n` stills of 4 KiB, a thousand to a folder, and three clips of
// `clip` bytes (the clips alone give the engine's pace on bytes).
inline std::vector<std::pair<std::string, std::uint64_t>> clip_files(std::uint64_t clip) {
  std::vector<std::pair<std::string, std::uint64_t>> files;
  for (int i = 0; i < 3; ++i) files.push_back({fmt::format("CLIP/C{:03}.MOV", i), clip});
  return files;
}
inline std::vector<std::pair<std::string, std::uint64_t>> small_files(std::uint64_t n,
                                                                      std::uint64_t clip) {
  auto files = clip_files(clip);
  for (std::uint64_t i = 0; i < n; ++i) {
    files.push_back({fmt::format("DCIM/{:03}CAM/IMG_{:05}.JPG", 100 + i / 1000, i), 4096});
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

// A folder given on the command line, made absolute (the offload routine refuses a relative
// one); empty when it cannot be.
inline std::filesystem::path absolute_arg(const char* arg) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(arg, ec);
  return ec ? std::filesystem::path() : p;
}

// A shell word holding `s` as it is.
inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Runs the script under bash; answers its time in seconds, or a negative value when it failed.
inline double timed_shell(const std::string& script) {
  const auto t0 = Clock::now();
  const int rc = std::system(("bash -c " + shell_quote("set -e; " + script)).c_str());
  return rc == 0 ? seconds_since(t0) : -1.0;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// "min / median / max" of a list of seconds.
inline std::string spread(const std::vector<double>& v) {
  if (v.empty()) return "-";
  return fmt::format("{:.2f} / {:.2f} / {:.2f} s", *std::min_element(v.begin(), v.end()), median(v),
                     *std::max_element(v.begin(), v.end()));
}

// What a careful user does by hand, copies made durable before they are hashed: cp -r of the
// card into each folder, sync, then xxhsum -H2 of every copy (and of the card when asked).
inline std::string hand_pipeline(const std::filesystem::path& card,
                                 const std::vector<std::filesystem::path>& copies, bool hash_card) {
  std::string s;
  for (const auto& c : copies) s += fmt::format("cp -r {} {}; ", shell_quote(card), shell_quote(c));
  s += "sync; ";
  std::string dirs = hash_card ? shell_quote(card) : "";
  for (const auto& c : copies) dirs += " " + shell_quote(c);
  s += fmt::format(
      "for d in {}; do (cd \"$d\" && find . -type f -print0 | xargs -0 xxhsum -H2 >/dev/null); "
      "done",
      dirs);
  return s;
}

// The disk's own pace for what a verified copy must do at least: `total` bytes written to each
// of two files at once and made durable, then both read back past the page cache. Measured with
// fio, so the baseline is none of our code. Answers seconds, or a negative value without fio.
inline double disk_floor_seconds(const std::filesystem::path& dir, std::uint64_t total) {
  std::filesystem::create_directories(dir);
  const std::string a = shell_quote((dir / "floor1").string());
  const std::string b = shell_quote((dir / "floor2").string());
  // fio does nothing (and still exits 0) when the size is below the block size.
  const std::uint64_t bs = std::clamp<std::uint64_t>(total / 4096 * 4096, 4096, 8 * MiB);
  auto pass = [&](const char* rw) {
    return fmt::format(
        "fio --output=/dev/null --direct=1 --bs={0} --ioengine=psync --end_fsync=1 --size={1} "
        "--rw={2} --name=a --filename={3} --name=b --filename={4}",
        bs, total, rw, a, b);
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

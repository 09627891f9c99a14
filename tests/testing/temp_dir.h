// Scratch folders and files for tests, under $KIVO_TEST_TMP (inside the build tree).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kivo::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path operator/(std::string_view name) const { return root_ / name; }

 private:
  std::filesystem::path root_;
};

// Deterministic pseudo-random bytes.
std::string random_bytes(std::size_t n, std::uint64_t seed);
void write_file(const std::filesystem::path& p, std::string_view bytes);
std::string read_file(const std::filesystem::path& p);

}  // namespace kivo::testing

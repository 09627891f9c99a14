/*
 * Gives each test a fresh folder that goes with its object, plus helpers for repeatable file
 * contents. Failing to create a folder or write a file throws, while cleanup ignores errors.
 */
#include "testing/temp_dir.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace kivo::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  const char* base = std::getenv("KIVO_TEST_TMP");
  fs::path dir = base && *base ? fs::path(base) : fs::temp_directory_path();
  // The process id keeps parallel test programs apart and the counter keeps folders within one
  // apart, as in t4711-0 and t4711-1.
  root_ = dir / ("t" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  // A dead process with the same id may have left this folder behind.
  fs::remove_all(root_);
  fs::create_directories(root_);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string random_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v = rng();
    for (int k = 0; k < 8; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  // The tail takes its bytes from one more number: for n = 10 the loop writes 8 and this gives the
  // last 2.
  std::uint64_t v = rng();
  for (int k = 0; i < n; ++i, ++k) out[i] = static_cast<char>(v >> (8 * k));
  return out;
}

void write_file(const fs::path& p, std::string_view bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace kivo::testing

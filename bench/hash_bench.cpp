// XXH3-128 streaming over 8 MiB chunks, the engine's hashing step.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "base/hash.h"

namespace {

// Feeds one 8 MiB buffer to a fresh stream once or 16 times per iteration, so the second case
// spreads the cost of set-up and digest over 128 MiB.
void BM_Xxh3StreamOver8MiBChunks(benchmark::State& state) {
  constexpr std::size_t kChunk = 8 * 1024 * 1024;
  const int chunks = static_cast<int>(state.range(0));
  std::vector<std::byte> buf(kChunk);
  for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<std::byte>(i * 131 + 7);
  for (auto _ : state) {
    kivo::Xxh3Stream h;
    for (int c = 0; c < chunks; ++c) h.update(buf.data(), buf.size());
    // Using the digest keeps the compiler from dropping the hashing as dead work.
    benchmark::DoNotOptimize(h.digest());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * chunks *
                          static_cast<std::int64_t>(kChunk));
}
BENCHMARK(BM_Xxh3StreamOver8MiBChunks)->Arg(1)->Arg(16);

}  // namespace

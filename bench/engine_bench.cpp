// The engine against what a careful user does by hand, on the same files in one run:
//   hand:   cp -r of the card to two folders, sync, then xxhsum -H2 of the card and both copies
//   engine: every file copied to two folders at once, each copy read back past the cache
// Usage: engine_bench --dir DIR [--size-mib N] [--rounds R] [--engine-only]
// After one round that is not counted, the sides take turns (hand, engine, hand, engine, ...)
// R times (3); whichever runs first on a fresh machine pays for fresh memory. The last line is
// "ratio: R", the median over the rounds of hand time / engine time.
// Also prints "disk-pace ratio: R": fio's time for the same bytes written to two files durably at
// once and read back past the cache, over the engine's median; 1.0 is the disk's pace.
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_card.h"
#include "offload/copy_engine.h"

namespace fs = std::filesystem;
using bench::Clock;

namespace {

// Copies every file to the two folders; answers the seconds, negative when a copy failed.
double engine_pass(const fs::path& src,
                   const std::vector<std::pair<std::string, std::uint64_t>>& files,
                   const std::vector<fs::path>& to) {
  auto stop = kivo::new_stop_flag();
  auto pause = kivo::new_pause_flag();
  // As the offload holds it: threads for the whole pass.
  kivo::offload::CopyEngine engine{kivo::offload::EngineEnv(kivo::platform::default_file_system())};
  const auto t0 = Clock::now();
  for (const auto& [rel, size] : files) {
    std::vector<fs::path> dests;
    for (const auto& d : to) {
      fs::create_directories((d / rel).parent_path());
      dests.push_back(d / (rel + ".kivo-partial"));
    }
    auto r = engine.copy(src / rel, dests, nullptr, stop, pause);
    if (!r) {
      std::fprintf(stderr, "engine failed: %s\n", r.error().text.c_str());
      return -1;
    }
    for (std::size_t i = 0; i < dests.size(); ++i) {
      if (!r->outcomes[i].verified) return -1;
      fs::rename(dests[i], dests[i].parent_path() / fs::path(rel).filename());
    }
  }
  return bench::seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir;
  std::uint64_t size_mib = 2048, rounds = 3;
  bool hand_side = true;  // --engine-only skips it, for profiling the engine alone
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--engine-only") {
      hand_side = false;
      continue;
    }
    if (i + 1 >= argc) break;
    if (a == "--dir") dir = bench::absolute_arg(argv[i + 1]);
    if (a == "--size-mib") size_mib = std::strtoull(argv[i + 1], nullptr, 10);
    if (a == "--rounds") rounds = std::strtoull(argv[i + 1], nullptr, 10);
    ++i;
  }
  if (dir.empty() || size_mib == 0 || rounds == 0) {
    std::fprintf(stderr,
                 "usage: engine_bench --dir DIR [--size-mib N] [--rounds R] [--engine-only]\n");
    return 2;
  }
  const fs::path root = dir / fmt::format("kivo-engine-bench-{}", ::getpid());
  const fs::path src = root / "card";
  auto files = bench::card_files(size_mib * bench::MiB);
  const std::uint64_t total = bench::write_card(src, files);
  ::sync();
  fmt::print("files: {} ({:.1f} MiB)\n", files.size(), static_cast<double>(total) / bench::MiB);

  const std::vector<fs::path> hand = {root / "hand1", root / "hand2"};
  const std::vector<fs::path> engine = {root / "engine1", root / "engine2"};
  const std::string hand_script = bench::hand_pipeline(src, hand, true);
  auto clear = [](const std::vector<fs::path>& dirs) {
    for (const auto& d : dirs) fs::remove_all(d);
    ::sync();
  };

  std::vector<double> hand_s, engine_s, ratios;
  for (std::uint64_t round = 0; round <= rounds; ++round) {
    double h = 1;
    if (hand_side) {
      h = bench::timed_shell(hand_script);
      clear(hand);
      if (h < 0) {
        std::fprintf(stderr, "hand pipeline failed (is xxhsum installed?)\n");
        fs::remove_all(root);
        return 1;
      }
    }
    const double e = engine_pass(src, files, engine);
    clear(engine);
    if (e < 0) {
      std::fprintf(stderr, "a copy did not verify\n");
      fs::remove_all(root);
      return 1;
    }
    if (round == 0) continue;  // warm-up
    hand_s.push_back(h);
    engine_s.push_back(e);
    ratios.push_back(h / e);
  }
  const double floor_s = bench::disk_floor_seconds(root / "floor", total);
  fs::remove_all(root);

  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  const double engine_med = bench::median(engine_s);
  fmt::print("rounds: {} after a warm-up, the sides in turn (min / median / max)\n", rounds);
  if (hand_side) fmt::print("hand pipeline (cp x2, sync, xxhsum x3): {}\n", bench::spread(hand_s));
  fmt::print("engine (2 destinations, read-back): {}\n", bench::spread(engine_s));
  fmt::print("engine MB/s per destination: {:.1f}\n",
             static_cast<double>(total) / 1e6 / engine_med);
  fmt::print("engine peak RSS: {:.1f} MiB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
  if (floor_s > 0) {
    fmt::print(
        "disk floor (fio: both copies written durably at once, then read back direct): "
        "{:.2f} s\n",
        floor_s);
    fmt::print("disk-pace ratio: {:.2f}\n", floor_s / engine_med);
  }
  if (hand_side) fmt::print("ratio: {:.2f}\n", bench::median(ratios));
  return 0;
}

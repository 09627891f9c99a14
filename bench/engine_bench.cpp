// The engine against what a careful user does by hand, on the same files in one run:
//   hand:   cp -r of the card to two folders, then xxhsum -H2 of the source and both copies
//   engine: copy_file_to_all of every file to two folders, with unbuffered read-back
// Usage: engine_bench --dir DIR [--size-mib N]   (prints "ratio: R" last: hand time / engine time)
// Also prints "disk-pace ratio: R": fio's time for the same bytes written to two files durably at
// once and read back past the cache, over ours; 1.0 is the disk's pace.
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_card.h"
#include "offload/copy_engine.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir;
  std::uint64_t size_mib = 2048;
  bool hand_side = true;  // --engine-only skips it, for profiling the engine alone
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--engine-only") hand_side = false;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--engine-only") --i;
    if (a == "--dir") dir = argv[i + 1];
    if (a == "--size-mib") size_mib = std::strtoull(argv[i + 1], nullptr, 10);
  }
  if (dir.empty() || size_mib == 0) {
    std::fprintf(stderr, "usage: engine_bench --dir DIR [--size-mib N]\n");
    return 2;
  }
  const fs::path root = dir / fmt::format("kivo-engine-bench-{}", ::getpid());
  const fs::path src = root / "card";
  auto files = bench::card_files(size_mib * bench::MiB);
  std::uint64_t total = bench::write_card(src, files);
  ::sync();
  fmt::print("files: {} ({:.1f} MiB)\n", files.size(), static_cast<double>(total) / bench::MiB);

  // Hand pipeline.
  fs::path h1 = root / "hand1", h2 = root / "hand2";
  std::string script = fmt::format(
      "set -e; cp -r {0} {1}; cp -r {0} {2}; "
      "for d in {0} {1} {2}; do (cd \"$d\" && find . -type f -print0 | xargs -0 xxhsum -H2 "
      ">/dev/null); done",
      bench::shell_quote(src.string()), bench::shell_quote(h1.string()),
      bench::shell_quote(h2.string()));
  auto t0 = Clock::now();
  int rc = hand_side ? std::system(("bash -c " + bench::shell_quote(script)).c_str()) : 0;
  double hand = seconds_since(t0);
  if (rc != 0) {
    std::fprintf(stderr, "hand pipeline failed (is xxhsum installed?)\n");
    fs::remove_all(root);
    return 1;
  }
  fs::remove_all(h1);
  fs::remove_all(h2);
  ::sync();

  // Engine.
  fs::path e1 = root / "engine1", e2 = root / "engine2";
  auto stop = kivo::new_stop_flag();
  auto pause = kivo::new_pause_flag();
  std::uint64_t verified = 0;
  t0 = Clock::now();
  for (const auto& [rel, size] : files) {
    std::vector<fs::path> dests;
    for (const auto& d : {e1, e2}) {
      fs::create_directories((d / rel).parent_path());
      dests.push_back(d / (rel + ".kivo-partial"));
    }
    auto r = kivo::offload::copy_file_to_all(src / rel, dests, nullptr, stop, pause);
    if (!r) {
      std::fprintf(stderr, "engine failed: %s\n", r.error().text.c_str());
      fs::remove_all(root);
      return 1;
    }
    for (std::size_t i = 0; i < dests.size(); ++i) {
      if (r->outcomes[i].verified) ++verified;
      fs::rename(dests[i], dests[i].parent_path() / fs::path(rel).filename());
    }
  }
  double engine = seconds_since(t0);
  const double floor_s = bench::disk_floor_seconds(root / "floor", total);
  fs::remove_all(root);

  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  fmt::print("hand pipeline (cp x2 + xxhsum x3): {:.2f} s\n", hand);
  fmt::print("engine (2 destinations, read-back): {:.2f} s, {} of {} copies verified\n", engine,
             verified, 2 * files.size());
  fmt::print("engine MB/s per destination: {:.1f}\n", static_cast<double>(total) / 1e6 / engine);
  fmt::print("engine peak RSS: {:.1f} MiB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
  if (floor_s > 0) {
    fmt::print(
        "disk floor (fio: both copies written durably at once, then read back direct): "
        "{:.2f} s\n",
        floor_s);
    fmt::print("disk-pace ratio: {:.2f}\n", floor_s / engine);
  }
  fmt::print("ratio: {:.2f}\n", hand / engine);
  return verified == 2 * files.size() ? 0 : 1;
}

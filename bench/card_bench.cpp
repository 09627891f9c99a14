// A whole-card offload against what a careful user does by hand, on the same card in one run:
//   hand:  cp -r of the card to two folders, then xxhsum -H2 of every copy
//   Kivo:  offload_card to two folders (read once, two writers, read-back, proof files)
// Usage: card_bench --dir DIR [--size-mib N]   (prints "ratio: R" last: hand time / Kivo time)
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

#include "bench_card.h"
#include "card/offload.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  fs::path dir;
  std::uint64_t size_mib = 2048;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--dir") dir = argv[i + 1];
    if (a == "--size-mib") size_mib = std::strtoull(argv[i + 1], nullptr, 10);
  }
  if (dir.empty() || size_mib == 0) {
    std::fprintf(stderr, "usage: card_bench --dir DIR [--size-mib N]\n");
    return 2;
  }
  const fs::path root = dir / fmt::format("kivo-card-bench-{}", ::getpid());
  const fs::path card = root / "card";
  auto files = bench::card_files(size_mib * bench::MiB);
  const std::uint64_t total = bench::write_card(card, files);
  ::sync();
  fmt::print("card: {} files ({:.1f} MiB)\n", files.size(),
             static_cast<double>(total) / bench::MiB);

  const fs::path h1 = root / "hand1", h2 = root / "hand2";
  std::string script = fmt::format(
      "set -e; cp -r {0} {1}; cp -r {0} {2}; for d in {1} {2}; do (cd \"$d\" && "
      "find . -type f -print0 | xargs -0 xxhsum -H2 >/dev/null); done",
      bench::shell_quote(card.string()), bench::shell_quote(h1.string()),
      bench::shell_quote(h2.string()));
  auto t0 = Clock::now();
  int rc = std::system(("bash -c " + bench::shell_quote(script)).c_str());
  const double hand = std::chrono::duration<double>(Clock::now() - t0).count();
  fs::remove_all(h1);
  fs::remove_all(h2);
  if (rc != 0) {
    std::fprintf(stderr, "hand pipeline failed (is xxhsum installed?)\n");
    fs::remove_all(root);
    return 1;
  }
  ::sync();

  std::vector<fs::path> dests = {root / "dest1", root / "dest2"};
  for (const auto& d : dests) fs::create_directories(d);
  kivo::card::OffloadSettings settings;
  settings.camera = "A";
  settings.card = "A001";
  settings.date = "2024-05-01";
  settings.layout = *kivo::layout::parse_layout("{card}");
  t0 = Clock::now();
  auto out = kivo::card::offload_card(card, dests, settings, {}, kivo::new_stop_flag(),
                                      kivo::new_pause_flag(), {});
  const double kivo_s = std::chrono::duration<double>(Clock::now() - t0).count();
  const double floor_s = bench::disk_floor_seconds(root / "floor", total);
  fs::remove_all(root);
  if (!out) {
    std::fprintf(stderr, "offload failed: %s\n", out.error().text.c_str());
    return 1;
  }
  const bool both = out->status[0] == kivo::card::DestinationStatus::kVerified &&
                    out->status[1] == kivo::card::DestinationStatus::kVerified;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  fmt::print("hand pipeline (cp -r x2 + xxhsum of both copies): {:.2f} s\n", hand);
  fmt::print("kivo offload (2 destinations, read-back, proof files): {:.2f} s, {}\n", kivo_s,
             both ? "verified on both" : "NOT verified on both");
  fmt::print("kivo MB/s per destination: {:.1f}\n", static_cast<double>(total) / 1e6 / kivo_s);
  fmt::print("kivo peak RSS: {:.1f} MiB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
  if (floor_s > 0) {
    fmt::print(
        "disk floor (fio: both copies written durably at once, then read back direct): "
        "{:.2f} s\n",
        floor_s);
    fmt::print("disk-pace ratio: {:.2f}\n", floor_s / kivo_s);
  }
  fmt::print("ratio: {:.2f}\n", hand / kivo_s);
  return both ? 0 : 1;
}

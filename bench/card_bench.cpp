// A whole-card offload against what a careful user does by hand, on the same card in one run:
//   hand:  cp -r of the card to both destinations, sync, then xxhsum -H2 of every copy
//   Kivo:  offload_card to both (read once, two writers, read-back, journal, proof files)
// Usage: card_bench --dir DIR [--size-mib N | --small-files N [--clip-mib C]]
//                   [--dest D1 --dest D2] [--rounds R]
// The card lies in DIR, the copies in D1 and D2 (both in DIR when not given). After one round
// that is not counted, the sides take turns (hand, Kivo, hand, Kivo, ...) R times (3); the last
// line is "ratio: R", the median over the rounds of hand time / Kivo time.
// A mixed card (--size-mib) also prints the disk-pace ratio: fio's time for the same bytes
// written to two files durably at once and read back past the cache, over Kivo's.
// A small-file card (--small-files N: N files of 4 KiB and three clips of C MiB, 16 by default)
// also times rsync -a to both destinations, and prints "per-file overhead: X ms": Kivo's time
// less what its bytes cost at Kivo's own pace on the clips alone, over N.
// Both print what the run's look once more at every card file before its verdict (one stat
// each) costs, beside the whole offload's time.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_card.h"
#include "card/last_look.h"
#include "card/offload.h"
#include "card/walk.h"

namespace fs = std::filesystem;
using bench::Clock;

namespace {

struct Offload {
  double seconds = -1;
  bool verified = false;  // on both destinations
};

Offload offload(const fs::path& card, const std::vector<fs::path>& dests) {
  kivo::card::OffloadSettings settings;
  settings.camera = "A";
  settings.card = "A001";
  settings.date = "2024-05-01";
  settings.layout = *kivo::layout::parse_layout("{card}");
  const auto t0 = Clock::now();
  // Its RAM disks and FUSE pass-throughs are drives of their own; the pace is judged, not the
  // verdict.
  kivo::card::OffloadEnv env;
  env.mounts_are_drives = true;
  auto out = kivo::card::offload_card(card, dests, settings, {}, kivo::new_stop_flag(),
                                      kivo::new_pause_flag(), {}, env);
  Offload r;
  r.seconds = bench::seconds_since(t0);
  if (!out) {
    std::fprintf(stderr, "offload failed: %s\n", out.error().text.c_str());
    return r;
  }
  r.verified = true;
  for (auto s : out->status) r.verified &= s == kivo::card::DestinationStatus::kVerified;
  return r;
}

// What one flush costs here: a new 4 KiB file written and fsync'ed in each folder at once, the
// median of a hundred. A verified copy of a file waits for its own flush at least once.
double flush_ms(const std::vector<fs::path>& dirs) {
  std::vector<double> ms;
  const std::string bytes(4096, 'x');
  for (int i = 0; i < 100; ++i) {
    const auto t0 = Clock::now();
    std::vector<std::thread> flushes;
    for (const auto& d : dirs) {
      flushes.emplace_back([&, d] {
        const fs::path p = d / fmt::format("flush-{}", i);
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return;
        (void)!::write(fd, bytes.data(), bytes.size());
        ::fsync(fd);
        ::close(fd);
        ::unlink(p.c_str());
      });
    }
    for (auto& t : flushes) t.join();
    ms.push_back(bench::seconds_since(t0) * 1e3);
  }
  return bench::median(ms);
}

// The run's last look at the card just copied: every file's state taken as at its copy, then
// the look itself timed. Answers milliseconds, or a negative value when a file moved.
double last_look_ms(const fs::path& card) {
  auto files = kivo::card::list_card_files(card);
  if (!files) return -1;
  kivo::platform::FileSystem& disk = kivo::platform::real_files();
  std::vector<std::optional<kivo::platform::FileState>> states;
  std::vector<std::size_t> all;
  for (std::size_t i = 0; i < files->size(); ++i) {
    auto st = disk.state_of(card / (*files)[i]);
    if (!st) return -1;
    states.push_back(*st);
    all.push_back(i);
  }
  const auto t0 = Clock::now();
  const auto look = kivo::card::look_once_more(card, *files, states, all, disk);
  const double ms = bench::seconds_since(t0) * 1e3;
  return look.changed.empty() && look.gone.empty() ? ms : -1;
}

void clear(const std::vector<fs::path>& dirs) {
  for (const auto& d : dirs) fs::remove_all(d);
  ::sync();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir;
  std::vector<fs::path> dest_roots;
  std::uint64_t size_mib = 2048, small = 0, clip_mib = 16, rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--dir") dir = bench::absolute_arg(argv[i + 1]);
    if (a == "--dest") dest_roots.push_back(bench::absolute_arg(argv[i + 1]));
    if (a == "--size-mib") size_mib = std::strtoull(argv[i + 1], nullptr, 10);
    if (a == "--small-files") small = std::strtoull(argv[i + 1], nullptr, 10);
    if (a == "--clip-mib") clip_mib = std::strtoull(argv[i + 1], nullptr, 10);
    if (a == "--rounds") rounds = std::strtoull(argv[i + 1], nullptr, 10);
  }
  if (dir.empty() || size_mib == 0 || clip_mib == 0 || rounds == 0 ||
      (!dest_roots.empty() && dest_roots.size() != 2)) {
    std::fprintf(stderr,
                 "usage: card_bench --dir DIR [--size-mib N | --small-files N [--clip-mib C]] "
                 "[--dest D1 --dest D2] [--rounds R]\n");
    return 2;
  }
  if (dest_roots.empty()) dest_roots = {dir, dir};
  const std::string tag = fmt::format("kivo-card-bench-{}", ::getpid());
  const fs::path root = dir / tag;
  const fs::path card = root / "card", clips = root / "clips";
  const std::uint64_t clip = clip_mib * bench::MiB;
  auto files =
      small > 0 ? bench::small_files(small, clip) : bench::card_files(size_mib * bench::MiB);
  const std::uint64_t total = bench::write_card(card, files);
  const std::uint64_t clip_bytes =
      small > 0 ? bench::write_card(clips, bench::clip_files(clip)) : 0;
  ::sync();
  fmt::print("card: {} files ({:.1f} MiB)\n", files.size(),
             static_cast<double>(total) / bench::MiB);

  std::vector<fs::path> hand, kivo, rsync;
  for (std::size_t i = 0; i < 2; ++i) {
    hand.push_back(dest_roots[i] / tag / fmt::format("hand{}", i + 1));
    kivo.push_back(dest_roots[i] / tag / fmt::format("kivo{}", i + 1));
    rsync.push_back(dest_roots[i] / tag / fmt::format("rsync{}", i + 1));
  }
  auto make = [](const std::vector<fs::path>& dirs) {
    for (const auto& d : dirs) fs::create_directories(d.parent_path());
  };
  make(hand);
  const std::string hand_script = bench::hand_pipeline(card, hand, false);
  const std::string rsync_script =
      fmt::format("rsync -a {0}/ {1}/; rsync -a {0}/ {2}/", bench::shell_quote(card.string()),
                  bench::shell_quote(rsync[0].string()), bench::shell_quote(rsync[1].string()));

  std::vector<double> hand_s, kivo_s, rsync_s, clips_s, flush_s, look_ms, ratios;
  bool ok = true;
  for (std::uint64_t round = 0; round <= rounds; ++round) {
    const double h = bench::timed_shell(hand_script);
    clear(hand);
    if (h < 0) {
      std::fprintf(stderr, "hand pipeline failed (are xxhsum and cp there?)\n");
      ok = false;
      break;
    }
    for (const auto& d : kivo) fs::create_directories(d);
    Offload k = offload(card, kivo);
    const double look = last_look_ms(card);
    clear(kivo);
    if (!k.verified) {
      std::fprintf(stderr, "the offload did not verify on both destinations\n");
      ok = false;
      break;
    }
    double r = -1, c = -1;
    if (small > 0) {
      r = bench::timed_shell(rsync_script);
      clear(rsync);
      for (const auto& d : kivo) fs::create_directories(d);
      Offload only = offload(clips, kivo);
      clear(kivo);
      c = only.verified ? only.seconds : -1;
      for (const auto& d : kivo) fs::create_directories(d);
      flush_s.push_back(flush_ms(kivo));
      clear(kivo);
    }
    if (round == 0) continue;  // warm-up
    hand_s.push_back(h);
    kivo_s.push_back(k.seconds);
    if (look >= 0) look_ms.push_back(look);
    ratios.push_back(h / k.seconds);
    if (r > 0) rsync_s.push_back(r);
    if (c > 0) clips_s.push_back(c);
  }
  const double floor_s =
      ok && small == 0 ? bench::disk_floor_seconds(dest_roots[0] / tag / "floor", total) : -1;
  fs::remove_all(root);
  for (const auto& d : dest_roots) fs::remove_all(d / tag);
  if (!ok) return 1;

  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  const double kivo_med = bench::median(kivo_s);
  fmt::print("rounds: {} after a warm-up, the sides in turn (min / median / max)\n", rounds);
  fmt::print("hand pipeline (cp -r x2, sync, xxhsum of both copies): {}\n", bench::spread(hand_s));
  fmt::print("kivo offload (2 destinations, read-back, proof files): {}\n", bench::spread(kivo_s));
  fmt::print("kivo MB/s per destination: {:.1f}\n", static_cast<double>(total) / 1e6 / kivo_med);
  fmt::print("kivo peak RSS: {:.1f} MiB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
  if (!look_ms.empty()) {
    const double look = bench::median(look_ms);
    fmt::print(
        "last look at the {} card files before the verdict: {:.2f} ms ({:.2f}% of the "
        "offload's {:.2f} s)\n",
        files.size(), look, look / 10 / kivo_med, kivo_med);
  }
  if (small > 0) {
    fmt::print("rsync -a x2 (no flush, no read-back): {}\n", bench::spread(rsync_s));
    const double clips_med = bench::median(clips_s);
    const double pace = static_cast<double>(clip_bytes) / clips_med;  // bytes per second
    fmt::print("kivo on the clips alone: {} ({:.1f} MB/s)\n", bench::spread(clips_s), pace / 1e6);
    fmt::print("one flush of a new 4 KiB file, both destinations at once: {:.2f} ms\n",
               bench::median(flush_s));
    fmt::print("per-file overhead: {:.2f} ms\n",
               (kivo_med - static_cast<double>(total) / pace) / static_cast<double>(small) * 1e3);
  }
  if (floor_s > 0) {
    fmt::print(
        "disk floor (fio: both copies written durably at once, then read back direct): "
        "{:.2f} s\n",
        floor_s);
    fmt::print("disk-pace ratio: {:.2f}\n", floor_s / kivo_med);
  }
  fmt::print("ratio: {:.2f}\n", bench::median(ratios));
  return 0;
}

// A whole-card offload to two slow destinations against the limit the copy's design sets there.
// Both are mounts of ratefs (a pass-through that moves data no faster than a set rate) over
// folders in DIR. The design writes every destination at once and then reads each copy back, so
// for the card's bytes it can do no better than 1/(1/W + N/B): W the pace of writing a file to
// both mounts at once and making it durable, N/B the time per byte of reading each copy back in
// turn, both measured with dd on the same mounts in the same round.
// Usage: rate_bench --dir DIR [--size-mib N] [--rates MB1,MB2] [--rounds R]
// After one round that is not counted, the rounds take turns (limit, Kivo, limit, Kivo, ...) R
// times (3); the last line is "ratio: R", the median of Kivo's rate over the limit.
// Without FUSE (no /dev/fuse, or the system refusing the mount) it prints a line saying so and
// exits 0; ratefs failing in any other way fails the benchmark.
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_card.h"
#include "card/offload.h"

namespace fs = std::filesystem;
using bench::Clock;

namespace {

// One ratefs mount, unmounted when it goes.
class RateMount {
 public:
  RateMount(const fs::path& backing, const fs::path& at, double mb_per_s) : at_(at) {
    fs::create_directories(backing);
    fs::create_directories(at);
    struct stat before {};
    ::stat(at.c_str(), &before);
    const std::string rate = fmt::format("{}", mb_per_s);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(KIVO_RATEFS, KIVO_RATEFS, backing.c_str(), at.c_str(), rate.c_str(), "-f", "-o",
              "max_threads=16", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid_ < 0) {
      why_ = "ratefs could not be started";
      return;
    }
    for (int i = 0; i < 500; ++i) {
      struct stat now {};
      if (::stat(at.c_str(), &now) == 0 && now.st_dev != before.st_dev) {
        mounted_ = true;
        return;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        refused_ = WIFEXITED(status) && WEXITSTATUS(status) == kMountRefused;
        why_ = WIFEXITED(status) ? fmt::format("ratefs exited with {}", WEXITSTATUS(status))
                                 : fmt::format("ratefs ended by signal {}", WTERMSIG(status));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    why_ = "ratefs did not mount within 5 s";
  }
  ~RateMount() {
    if (mounted_) std::system(("fusermount3 -u " + bench::shell_quote(at_.string())).c_str());
    if (pid_ > 0) {
      if (!mounted_) ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  RateMount(const RateMount&) = delete;
  RateMount& operator=(const RateMount&) = delete;
  bool mounted() const { return mounted_; }
  // The system would not mount it: a limit of this machine, not a fault of ratefs.
  bool refused() const { return refused_; }
  const std::string& why() const { return why_; }

 private:
  static constexpr int kMountRefused = 4;  // what fuse_main answers when the mount fails
  fs::path at_;
  pid_t pid_ = -1;
  bool mounted_ = false, refused_ = false;
  std::string why_;
};

// 1/(1/W + N/B) for `mib` MiB on the mounts, in bytes per second; negative when dd failed.
double design_limit(const std::vector<fs::path>& mounts, std::uint64_t mib) {
  std::string write;
  for (const auto& m : mounts) {
    write += fmt::format("dd if=/dev/zero of={} bs=1M count={} conv=fsync status=none & ",
                         bench::shell_quote((m / "pace").string()), mib);
  }
  const double w = bench::timed_shell(write + "wait");
  double r = 0;
  for (const auto& m : mounts) {
    const double t = bench::timed_shell(fmt::format("dd if={} of=/dev/null bs=8M status=none",
                                                    bench::shell_quote((m / "pace").string())));
    if (t < 0) return -1;
    r += t;
  }
  for (const auto& m : mounts) fs::remove(m / "pace");
  if (w < 0) return -1;
  return static_cast<double>(mib * bench::MiB) / (w + r);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir;
  std::uint64_t size_mib = 256, rounds = 3;
  std::vector<double> rates = {50, 90};
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--dir") dir = bench::absolute_arg(argv[i + 1]);
    if (a == "--size-mib") size_mib = std::strtoull(argv[i + 1], nullptr, 10);
    if (a == "--rounds") rounds = std::strtoull(argv[i + 1], nullptr, 10);
    if (a == "--rates") {
      rates.clear();
      for (const char* p = argv[i + 1]; *p != '\0';) {
        char* end = nullptr;
        rates.push_back(std::strtod(p, &end));
        p = *end == ',' ? end + 1 : end;
        if (end == p && *p != '\0') break;
      }
    }
  }
  if (dir.empty() || size_mib == 0 || rounds == 0 || rates.size() != 2) {
    std::fprintf(stderr,
                 "usage: rate_bench --dir DIR [--size-mib N] [--rates MB1,MB2] [--rounds R]\n");
    return 2;
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    fmt::print("skipped: FUSE cannot run here (no usable /dev/fuse)\n");
    return 0;
  }
  const fs::path root = dir / fmt::format("kivo-rate-bench-{}", ::getpid());
  const fs::path card = root / "card";
  auto files = bench::card_files(size_mib * bench::MiB);
  const std::uint64_t total = bench::write_card(card, files);
  ::sync();
  fmt::print("card: {} files ({:.1f} MiB); destinations at {} and {} MB/s\n", files.size(),
             static_cast<double>(total) / bench::MiB, rates[0], rates[1]);

  std::vector<double> kivo_rate, limit_rate, ratios;
  bool ok = true, skipped = false;
  {
    std::vector<fs::path> mounts = {root / "mnt1", root / "mnt2"};
    RateMount m1(root / "slow1", mounts[0], rates[0]);
    RateMount m2(root / "slow2", mounts[1], rates[1]);
    if (!m1.mounted() || !m2.mounted()) {
      const RateMount& failed = m1.mounted() ? m2 : m1;
      if (failed.refused()) {
        fmt::print("skipped: FUSE cannot run here (the system refused the mount)\n");
        skipped = true;
      } else {
        std::fprintf(stderr, "%s\n", failed.why().c_str());
        ok = false;
      }
    }
    kivo::card::OffloadSettings settings;
    settings.camera = "A";
    settings.card = "A001";
    settings.date = "2024-05-01";
    settings.layout = *kivo::layout::parse_layout("{card}");
    for (std::uint64_t round = 0; ok && !skipped && round <= rounds; ++round) {
      const double limit = design_limit(mounts, std::min<std::uint64_t>(size_mib, 256));
      std::vector<fs::path> dests;
      for (const auto& m : mounts) {
        dests.push_back(m / fmt::format("kivo{}", round));
        fs::create_directories(dests.back());
      }
      const auto t0 = Clock::now();
      // Its RAM disks and FUSE pass-throughs are drives of their own; the pace is judged, not the
      // verdict.
      kivo::card::OffloadEnv env;
      env.mounts_are_drives = true;
      auto out = kivo::card::offload_card(card, dests, settings, {}, kivo::new_stop_flag(),
                                          kivo::new_pause_flag(), {}, env);
      const double secs = bench::seconds_since(t0);
      for (const auto& d : dests) fs::remove_all(d);
      bool verified = out.has_value();
      if (out) {
        for (auto s : out->status) verified &= s == kivo::card::DestinationStatus::kVerified;
      }
      if (limit < 0 || !verified) {
        std::fprintf(stderr, "%s\n",
                     limit < 0 ? "dd failed on the mounts" : "the offload did not verify on both");
        ok = false;
        break;
      }
      if (round == 0) continue;  // warm-up
      const double rate = static_cast<double>(total) / secs;
      kivo_rate.push_back(rate / 1e6);
      limit_rate.push_back(limit / 1e6);
      ratios.push_back(rate / limit);
    }
  }
  fs::remove_all(root);
  if (skipped) return 0;
  if (!ok) return 1;
  fmt::print("rounds: {} after a warm-up, in turn\n", rounds);
  fmt::print("kivo rate (card bytes per second, both destinations verified): {:.1f} MB/s\n",
             bench::median(kivo_rate));
  fmt::print("design limit 1/(1/W + N/B) on the same mounts: {:.1f} MB/s\n",
             bench::median(limit_rate));
  fmt::print("ratio: {:.2f}\n", bench::median(ratios));
  return 0;
}

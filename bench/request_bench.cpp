// The work a long list in one request costs, at growing lengths: each benchmark reports the
// complexity Google Benchmark fits to its times (the "_BigO" line), which is to be N. The
// commands refuse longer lists (args.h); these run the work below them on longer ones.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera/registry.h"
#include "main/card_status.h"
#include "main/probe_runner.h"
#include "report/report_files.h"
#include "report/report_page.h"

namespace {

using namespace kivo;
using namespace kivo::main;

std::vector<std::string> paths_of(std::size_t n) {
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back("/nowhere/kivo-bench/" + std::to_string(i));
  return out;
}

// Probes that answer at once, on the caller's thread: only the runner's own work is timed.
ProbeLaunch<int> answering_at_once() {
  ProbeLaunch<int> launch;
  launch.start = [](ProbeChannel<int>::Sender tx, const std::string&, std::size_t i) {
    tx.send(i, static_cast<int>(i));
  };
  return launch;
}

// A destination's session folders, none of them there: each is looked at once. The refusal
// lists a few of them whatever their number ("refusal_bytes").
void BM_ReportSessionFolders(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  report::SessionReport session;
  session.verdict = "failed";
  report::DestLine dest;
  dest.label = std::string(1024, 'D');
  dest.path = "/nowhere";
  dest.status = "failed";
  dest.session_dirs = paths_of(n);
  session.destinations.push_back(dest);
  const report::PageContext context{"bench", "0", 0};
  std::size_t refusal = 0;
  for (auto _ : state) {
    auto out = report::write_report_files(session, context, kivo::platform::real_files());
    refusal = out ? 0 : out.error().text.size();
  }
  state.counters["refusal_bytes"] = static_cast<double>(refusal);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReportSessionFolders)->RangeMultiplier(4)->Range(1 << 8, 1 << 14)->Complexity();

// Every destination holds a complete copy on a storage of its own.
void BM_CardStatusFold(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<std::string> dests = paths_of(n);
  std::vector<std::optional<CopyProbeAnswer>> outcomes(n);
  for (std::size_t i = 0; i < n; ++i) {
    outcomes[i] = CopyProbeAnswer{CopyProbeAnswer::Kind::kFound, {}, "disk:" + std::to_string(i)};
    outcomes[i]->session.complete = true;
  }
  for (auto _ : state) {
    CardStatus status;
    card::CopyDevices devices;
    for (std::size_t i = 0; i < n; ++i) {
      fold_copy_outcome(status, dests[i], false, outcomes[i], false, devices);
    }
    benchmark::DoNotOptimize(status.copies);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CardStatusFold)->RangeMultiplier(4)->Range(1 << 8, 1 << 14)->Complexity();

// One destination named n times while its search is still running: every probe joins it.
void BM_CardCopyJoins(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::uint32_t serial = 0;
  for (auto _ : state) {
    auto ctx = std::make_shared<CopyProbeContext>();
    ctx->serial = ++serial;
    auto go = std::make_shared<std::atomic<bool>>(false);
    auto launch = card_copy_launch(ctx, [go](const std::string&, const CopyProbeContext&) {
      go->wait(false);
      return CopyProbeAnswer{};
    });
    ProbeChannel<CopyProbeAnswer> channel;
    for (std::size_t i = 0; i < n; ++i) launch.start(channel.sender(), "/nowhere/joined", i);
    go->store(true);
    go->notify_all();
    std::pair<std::size_t, CopyProbeAnswer> msg;
    for (std::size_t got = 0; got < n;) {
      if (channel.recv_for(std::chrono::seconds(10), &msg) != decltype(channel)::Got::kMessage) {
        state.SkipWithError("an answer did not come");
        break;
      }
      ++got;
    }
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CardCopyJoins)->RangeMultiplier(4)->Range(1 << 8, 1 << 14)->Complexity();

// The runner asks its deadline before every wait: once per answer here.
void BM_CopyDeadline(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<std::string> paths = paths_of(n);
  const std::vector<bool> local(n, true);
  const auto launch = answering_at_once();
  for (auto _ : state) {
    benchmark::DoNotOptimize(run_probes<int>(
        paths, launch, CopyDeadline(local, std::chrono::seconds(10), std::chrono::seconds(3)),
        ProbeTiming{}));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CopyDeadline)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity();

void BM_IdleDeadline(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<std::string> paths = paths_of(n);
  const auto launch = answering_at_once();
  for (auto _ : state) {
    auto last = std::make_shared<WalkTimes>(n);
    for (auto& t : *last) t.store(ProbeClock::now().time_since_epoch().count());
    benchmark::DoNotOptimize(run_probes<int>(
        paths, launch, IdleDeadline(last, std::chrono::seconds(10), ProbeClock::now),
        ProbeTiming{}));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_IdleDeadline)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity();

// A folder of its own below the temporary folder, removed at the end.
struct BenchDir {
  std::filesystem::path path;
  BenchDir() {
    std::string name = (std::filesystem::temp_directory_path() / "kivo-bench-XXXXXX").string();
    path = ::mkdtemp(name.data());
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// n cards that all name one card folder whose checksum list is about 134 KB: its proof files are
// read once and listed once, so the time is N in the request and the page stays the size of
// one list and n card rows ("html_bytes").
void BM_ReportOneProofManyCards(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  BenchDir dir;
  const auto proof = dir.path / "CARD" / "_verification";
  std::filesystem::create_directories(proof);
  {
    std::ofstream csv(proof / "checksums.csv");
    csv << "path,size,xxh3,modified,verified\n";
    for (int i = 0; i < 1500; ++i) {
      csv << "DCIM/100MSDCF/DSC0" << 1000 + i << ".ARW,25165824,0123456789abcdef0123456789abcdef,"
          << "2024-05-01T10:20:30Z,yes\n";
    }
  }
  report::SessionReport session;
  session.verdict = "verified";
  session.destinations.push_back({"Shuttle", dir.path.string(), "verified", "", {}});
  for (std::size_t i = 0; i < n; ++i) {
    session.cards.push_back({"C" + std::to_string(i),
                             "Cam",
                             1500,
                             1,
                             1,
                             1,
                             "",
                             {(dir.path / "CARD").string()},
                             false,
                             0,
                             "",
                             ""});
  }
  const report::PageContext context{"bench", "0", 0};
  std::size_t bytes = 0;
  for (auto _ : state) bytes = report::render_report_html(session, 0, context).size();
  state.counters["html_bytes"] = static_cast<double>(bytes);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReportOneProofManyCards)->RangeMultiplier(4)->Range(1 << 4, 1 << 10)->Complexity();

// A registration as the command makes it (the registry loaded, one name stored) after n codes
// were registered: flat, as the file keeps only the newest codes.
void BM_RegisterCamera(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  BenchDir dir;
  const auto file = dir.path / "camera-registry.tsv";
  camera::CameraRegistry before = camera::load_camera_registry(file);
  for (std::size_t i = 0; i < n; ++i) {
    (void)camera::register_camera_name(before, "vsn:" + std::to_string(i),
                                       "Card " + std::to_string(i));
  }
  std::size_t next = n;
  for (auto _ : state) {
    camera::CameraRegistry r = camera::load_camera_registry(file);
    (void)camera::register_camera_name(r, "vsn:" + std::to_string(next++), "Card");
  }
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(file));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RegisterCamera)->RangeMultiplier(4)->Range(1 << 8, 1 << 14)->Complexity();

}  // namespace

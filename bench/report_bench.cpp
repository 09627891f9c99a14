// The memory a session report takes for the proof files it lists. One card folder holds a
// "checksums.csv" of the shortest rows a list can hold, or of rows as a real card gives them, at
// sizes up to just under what a report reads; the report has one destination, or eight that all
// list that folder. Each report is written in a process of its own, which measures the peak
// memory the writing added. The baseline, measured the same way: the largest list read whole into
// memory, the least any reader of it holds. Last line: "memory ratio: R", the largest added peak
// over the baseline's.
//
//   report_bench --dir DIR [--mib N]   (N: the largest list in MiB; default just under the cap)
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_read.h"
#include "report/files_page.h"
#include "report/report_files.h"

namespace {

namespace fs = std::filesystem;
using namespace kivo;

constexpr std::string_view kShortestRow = ",0,,,\n";
constexpr std::string_view kCardRow =
    "DCIM/100CANON/IMG_0001.CR3,31457280,0123456789abcdef0123456789abcdef,2026-12-17T10:00:00Z,"
    "yes\n";

// A list of `bytes` at most, the header and then `row` again and again.
void write_list(const fs::path& file, std::string_view row, std::uint64_t bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  const std::string_view header = "file,size_bytes,xxh3_128,modified_utc,verified\n";
  out << header;
  std::string block;
  while (block.size() + row.size() <= (1u << 20)) block += row;
  for (std::uint64_t at = header.size(); at + row.size() <= bytes;) {
    const std::uint64_t rows = std::min<std::uint64_t>(block.size(), bytes - at) / row.size();
    out.write(block.data(), static_cast<std::streamsize>(rows * row.size()));
    at += rows * row.size();
  }
}

long peak_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

struct Measured {
  double added_mib = 0, secs = 0, out_mib = 0;
};

// Runs `work` in a child process; what it answers (bytes it produced) and the peak memory it
// added. None when the child failed.
std::optional<Measured> in_child(const std::function<std::optional<std::uint64_t>()>& work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  std::fflush(stdout);  // the child must not print the parent's lines again
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const long before = peak_kib();
    const auto start = std::chrono::steady_clock::now();
    const auto produced = work();
    Measured m{static_cast<double>(peak_kib() - before) / 1024.0,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
               static_cast<double>(produced.value_or(0)) / (1 << 20)};
    const bool sent = ::write(pipe_fds[1], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
    std::_Exit(produced && sent ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  Measured m;
  const ssize_t n = ::read(pipe_fds[0], &m, sizeof m);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (n != static_cast<ssize_t>(sizeof m) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return m;
}

// The report of one card whose folder lies on the first destination, listed on each of them;
// the bytes of its pages.
std::optional<std::uint64_t> write_report(const fs::path& dir, std::size_t destinations) {
  const fs::path card = dir / "dest0" / "Session" / "A001";
  report::SessionReport s;
  s.client = "Client";
  s.project = "Project";
  s.date = "2026-12-17";
  s.verdict = "verified";
  report::CardLine line;
  line.name = "A001";
  line.camera = "Cam";
  for (std::size_t i = 0; i < destinations; ++i) {
    const fs::path dest = dir / ("dest" + std::to_string(i));
    fs::create_directories(dest / "Session");
    s.destinations.push_back({"Drive " + std::to_string(i),
                              dest.string(),
                              "verified",
                              "",
                              {(dest / "Session").string()}});
    line.card_dirs.push_back(card.string());
  }
  s.cards.push_back(line);
  auto out = report::write_report_files(s, report::PageContext{"bench", "0", 0},
                                        kivo::platform::real_files());
  if (!out) {
    fmt::print(stderr, "{}\n", out.error().text);
    return std::nullopt;
  }
  std::uint64_t pages = 0;
  for (const auto& job : out->pdf_jobs) pages += job.html->size();
  return pages;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir;
  std::uint64_t largest = report::kReportProofBytes - 4096;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--dir") dir = argv[i + 1];
    if (flag == "--mib") largest = std::strtoull(argv[i + 1], nullptr, 10) << 20;
  }
  if (dir.empty() || largest == 0) {
    fmt::print(stderr, "usage: report_bench --dir DIR [--mib N]\n");
    return 2;
  }
  dir /= "report_bench";
  const fs::path list = dir / "dest0" / "Session" / "A001" / "_verification" / "checksums.csv";

  fs::remove_all(dir);
  write_list(list, kCardRow, largest);
  auto baseline = in_child([&]() -> std::optional<std::uint64_t> {
    auto text = read_whole_file(list);
    if (!text) return std::nullopt;
    return text->size();
  });
  if (!baseline) {
    fmt::print(stderr, "the list could not be read\n");
    return 1;
  }
  fmt::print("baseline, the list of {:.1f} MiB read whole: added peak {:.1f} MiB, {:.2f} s\n",
             baseline->out_mib, baseline->added_mib, baseline->secs);

  double worst = 0;
  for (std::string_view row : {kShortestRow, kCardRow}) {
    // The sizes halve from the largest: somewhere between, the rows just fit what a report lists.
    for (std::uint64_t bytes = largest; bytes >= largest / 32 && bytes > 0; bytes /= 2) {
      fs::remove_all(dir);
      write_list(list, row, bytes);
      for (std::size_t destinations : {std::size_t{1}, std::size_t{8}}) {
        auto m = in_child([&] { return write_report(dir, destinations); });
        if (!m) {
          fmt::print(stderr, "the report was not written\n");
          return 1;
        }
        worst = std::max(worst, m->added_mib);
        fmt::print(
            "{} rows, list {:.1f} MiB, {} destination{}: pages {:.1f} MiB, added peak "
            "{:.1f} MiB, {:.2f} s\n",
            row == kShortestRow ? "shortest" : "card", static_cast<double>(bytes) / (1 << 20),
            destinations, destinations == 1 ? "" : "s", m->out_mib, m->added_mib, m->secs);
      }
    }
  }
  fs::remove_all(dir);
  fmt::print("largest added peak: {:.1f} MiB\n", worst);
  fmt::print("memory ratio: {:.2f}\n", worst / std::max(baseline->added_mib, 1.0));
  return 0;
}

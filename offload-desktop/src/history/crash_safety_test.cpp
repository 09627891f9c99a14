// A process killed at any moment while it saves settings and appends history leaves files that
// read back whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>
#include <vector>

#include "base/file_read.h"
#include "history/history.h"
#include "settings/settings_file.h"
#include "testing/env.h"
#include "testing/temp_dir.h"

namespace kivo::history {
namespace {

namespace fs = std::filesystem;

void save(int round, int i) {
  settings::Settings s;
  s.verified_offloads = static_cast<std::uint64_t>(round) * 100000 + i;
  // Sizes vary so that writes end at different offsets.
  s.ntfy_topic.assign(static_cast<std::size_t>((i * 7919) % 9000), 't');
  (void)settings::save_settings(s);
}

void append(int i) {
  Entry e;
  e.at = utc_minute_stamp();
  e.card = std::string(static_cast<std::size_t>((i * 104729) % 700), 'c');
  e.safety = "verified";
  e.files = static_cast<std::uint64_t>(i);
  append_history(e);
}

// Each step flushes to the disk, which takes milliseconds: odd rounds start with the append.
[[noreturn]] void save_and_append_forever(int round) {
  for (int i = 0; i < 1000000; ++i) {
    if (round % 2 == 0) save(round, i);
    append(i);
    if (round % 2 == 1) save(round, i);
  }
  ::_exit(0);
}

TEST(CrashSafety, KilledWhileSavingAndAppending) {
  testing::TempDir tmp;
  testing::ScopedEnv local("LOCALAPPDATA", tmp.path().string());
  fs::path dir = tmp / "brenmo-offload";
  // A full history: every append is followed by a rewrite that the kill may interrupt.
  std::string full;
  for (int i = 0; i < static_cast<int>(kHistoryLines); ++i) {
    Entry e;
    e.at = "2024-01-01 00:00";
    e.card = "old" + std::to_string(i);
    e.safety = "single";
    full += entry_json(e) + "\n";
  }
  testing::write_file(dir / "history.jsonl", full);
  std::mt19937 rng(42);
  append(1);  // one whole line before the kills, however slow the disk is
  for (int round = 0; round < 40; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) save_and_append_forever(round);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 50000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    auto text = read_utf8_file(dir / "settings.json");
    if (text || !is_not_found(text.error())) {
      ASSERT_TRUE(text) << text.error().text;
      auto parsed = settings::parse_settings(*text);
      ASSERT_TRUE(parsed) << "round " << round << ": " << parsed.error().text;
    }
    // A rewrite is whole or not at all, and an append never costs an older line. What a kill
    // can harm lies at the end, so each round reads the last lines; the last round reads all.
    std::string history = read_whole_file(dir / "history.jsonl").value_or("");
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    for (std::size_t nl; (nl = history.find('\n', at)) != history.npos; at = nl + 1) {
      lines.push_back(std::string_view(history).substr(at, nl - at));
    }
    ASSERT_GE(lines.size(), kHistoryLines) << "round " << round;
    std::size_t from = round == 39 ? 0 : lines.size() - 8;
    for (std::size_t i = from; i < lines.size(); ++i) {
      ASSERT_TRUE(parse_entry_line(lines[i])) << "round " << round << ", line " << i;
    }
  }
  // The last round's unfinished line, if any, is cut by the next append.
  EXPECT_FALSE(read_history(0).empty());
  Entry last;
  last.at = "x";
  last.card = "last";
  last.safety = "failed";
  append_history(last);
  EXPECT_EQ(read_history(1).at(0).card, "last");
}

}  // namespace
}  // namespace kivo::history

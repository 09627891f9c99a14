// Two processes appending to a full history at once: each append's trim rewrites the file, and
// no line of the other process may be lost to it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "history/history.h"
#include "testing/env.h"
#include "testing/temp_dir.h"

namespace kivo::history {
namespace {

constexpr int kAppends = 60;

void append_many(const std::string& who) {
  for (int i = 0; i < kAppends; ++i) {
    Entry e;
    e.at = "2026-12-15 10:00";
    e.card = who + std::to_string(i);
    e.safety = "verified";
    append_history(e);
  }
}

TEST(ConcurrentAppend, NoLineLostToTheOtherProcessTrim) {
  kivo::testing::TempDir tmp;
  kivo::testing::ScopedEnv local{"LOCALAPPDATA", tmp.path().string()};
  std::string full;
  for (std::size_t i = 0; i < kHistoryLines; ++i) {
    Entry e;
    e.at = "2024-01-01 00:00";
    e.card = "old" + std::to_string(i);
    e.safety = "single";
    full += entry_json(e) + "\n";
  }
  kivo::testing::write_file(tmp / "brenmo-offload" / "history.jsonl", full);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    append_many("a");
    ::_exit(0);
  }
  append_many("b");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));

  std::vector<Entry> all = read_history(0);
  EXPECT_EQ(all.size(), kHistoryLines);
  std::set<std::string> cards;
  for (const Entry& e : all) cards.insert(e.card);
  for (const char* who : {"a", "b"}) {
    for (int i = 0; i < kAppends; ++i) {
      EXPECT_TRUE(cards.count(who + std::to_string(i))) << who << i;
    }
  }
}

}  // namespace
}  // namespace kivo::history

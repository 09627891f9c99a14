#include "settings/small_log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "testing/env.h"
#include "testing/temp_dir.h"

namespace kivo::settings {
namespace {

namespace fs = std::filesystem;
using kivo::testing::read_file;
using kivo::testing::ScopedEnv;
using kivo::testing::TempDir;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Past its bound a log keeps its newest whole lines, the new one last; below it, it only grows.
TEST(SmallLog, PastItsBoundItKeepsItsNewestLines) {
  TempDir tmp;
  ScopedEnv data("LOCALAPPDATA", tmp.path().string());
  const fs::path log = tmp / "brenmo-offload" / "wrap.log";
  fs::create_directories(log.parent_path());
  std::string old;
  for (int i = 0; old.size() <= kSmallLogBytes; ++i) {
    old +=
        "1767225600 wrap refused: /media/u/CARD " + std::to_string(i) + std::string(60, '.') + "\n";
  }
  const std::vector<std::string> old_lines = lines_of(old);
  kivo::testing::write_file(log, old);
  append_small_log("wrap.log", "wrapped: /media/u/\nCARD");
  const std::string text = read_file(log);
  EXPECT_LE(text.size(), kSmallLogBytes / 2);
  const std::vector<std::string> kept = lines_of(text);
  ASSERT_GT(kept.size(), 1000u);
  EXPECT_TRUE(kept.back().ends_with(" wrapped: /media/u/\\x0aCARD")) << kept.back();
  // Whole lines, the newest of the old ones, in order.
  const std::vector<std::string> tail(old_lines.end() - static_cast<long>(kept.size() - 1),
                                      old_lines.end());
  EXPECT_EQ(std::vector<std::string>(kept.begin(), kept.end() - 1), tail);

  append_small_log("wrap.log", "unwrapped: h");
  EXPECT_EQ(read_file(log).size(), text.size() + lines_of(read_file(log)).back().size() + 1);

  // Without a data folder nothing is written and nothing fails.
  ScopedEnv no_data("LOCALAPPDATA", std::nullopt);
  ScopedEnv no_home("HOME", std::nullopt);
  append_small_log("wrap.log", "lost");
}

}  // namespace
}  // namespace kivo::settings

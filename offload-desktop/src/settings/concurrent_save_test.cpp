// Two processes saving the same settings file at once: every save lands whole, none fails, and
// no reader ever meets a half-written file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "settings/settings_file.h"
#include "testing/env.h"
#include "testing/temp_dir.h"

namespace kivo::settings {
namespace {

namespace fs = std::filesystem;

constexpr int kSaves = 150;

// The number of failed saves and reads that met a damaged file.
int save_many(int who) {
  int faults = 0;
  for (int i = 0; i < kSaves; ++i) {
    Settings s;
    s.verified_offloads = static_cast<std::uint64_t>(who) * 100000 + i;
    s.ntfy_topic.assign(static_cast<std::size_t>(20000 + (i * 7919) % 20000), 'a' + who);
    if (!save_settings(s)) ++faults;
    if (read_settings().settings.ntfy_topic.empty()) ++faults;
  }
  return faults;
}

TEST(ConcurrentSave, TwoProcessesNeverShareATemporaryFile) {
  kivo::testing::TempDir tmp;
  kivo::testing::ScopedEnv local{"LOCALAPPDATA", tmp.path().string()};
  ASSERT_TRUE(save_settings(default_settings()));
  Settings first;
  first.ntfy_topic = "x";
  ASSERT_TRUE(save_settings(first));

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(std::min(save_many(1), 100));
  int mine = save_many(2);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(mine, 0);
  fs::path dir = tmp / "brenmo-offload";
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_EQ(e.path().filename(), "settings.json");
  }
  SettingsLoad last = read_settings();
  EXPECT_TRUE(last.may_save);
  EXPECT_FALSE(last.settings.ntfy_topic.empty());
}

}  // namespace
}  // namespace kivo::settings

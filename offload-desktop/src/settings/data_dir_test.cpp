#include "settings/data_dir.h"

#include <gtest/gtest.h>

#include "testing/env.h"
#include "testing/temp_dir.h"

namespace kivo::settings {
namespace {

namespace fs = std::filesystem;
using kivo::testing::ScopedEnv;
using kivo::testing::TempDir;

TEST(DataDir, UnderLocalAppDataElseHome) {
  ScopedEnv x("XDG_DATA_HOME", std::nullopt);
  {
    ScopedEnv l("LOCALAPPDATA", "/data/local"), h("HOME", "/home/u");
    EXPECT_EQ(data_dir(), fs::path("/data/local/brenmo-offload"));
  }
  {
    ScopedEnv l("LOCALAPPDATA", std::nullopt), h("HOME", "/home/u");
    EXPECT_EQ(data_dir(), fs::path("/home/u/.local/share/brenmo-offload"));
  }
  {
    // Empty variables count as unset: the data never lands in the current folder.
    ScopedEnv l("LOCALAPPDATA", ""), h("HOME", "");
    EXPECT_EQ(data_dir(), std::nullopt);
    remove_legacy_key_file();
  }
}

TEST(DataDir, LegacyKeyFileRemovedUnread) {
  TempDir tmp;
  ScopedEnv l("LOCALAPPDATA", tmp.path().string());
  fs::path dir = tmp / "brenmo-offload";
  // No data folder: nothing is created.
  remove_legacy_key_file();
  EXPECT_FALSE(fs::exists(dir));

  kivo::testing::write_file(dir / "vudura.key", "secret");
  // Unreadable for us: removal must not depend on opening it.
  fs::permissions(dir / "vudura.key", fs::perms::none);
  kivo::testing::write_file(dir / "settings.json", "{}");
  remove_legacy_key_file();
  EXPECT_FALSE(fs::exists(dir / "vudura.key"));
  EXPECT_TRUE(fs::exists(dir / "settings.json"));

  fs::create_directories(dir / "vudura.key");
  remove_legacy_key_file();
  EXPECT_TRUE(fs::is_directory(dir / "vudura.key"));
}

}  // namespace
}  // namespace kivo::settings

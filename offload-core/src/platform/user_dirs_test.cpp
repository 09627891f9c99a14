/*
 * Checks the folder rules with tables of cases and a temporary home. The first test drives
 * user_data_home through the environment, the second feeds text straight to parse_user_dir, and
 * the third runs download_dir with real files. ScopedEnv sets or unsets variables for a scope, so
 * each case states the ones it depends on.
 */
#include "platform/user_dirs.h"

#include <gtest/gtest.h>

#include "testing/env.h"
#include "testing/temp_dir.h"

namespace kivo::platform {
namespace {

using testing::ScopedEnv;

struct Case {
  const char* name;
  // nullopt leaves the variable unset, while "" sets it to nothing; the cases show that both are
  // treated alike. In want, nullopt means that no folder is expected.
  std::optional<std::string> local, xdg, home;
  std::optional<std::string> want;
};

TEST(UserDataHome, FollowsTheVariablesInOrder) {
  const Case cases[] = {
      {"local wins over home", "/l", "/x", "/h", "/l"},
      {"xdg when local unset", std::nullopt, "/x", "/h", "/x"},
      {"home when xdg relative", std::nullopt, "rel", "/h", "/h/.local/share"},
      {"empty local counts as unset", "", std::nullopt, "/h", "/h/.local/share"},
      {"empty xdg and home: none", std::nullopt, "", "", std::nullopt},
      {"nothing set: none", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"local not utf-8 counts as unset", "/l\xFF", std::nullopt, "/h", "/h/.local/share"},
  };
  for (const Case& c : cases) {
    // All three variables are set in each round, so the environment of the machine running the
    // test cannot change a result. For "rel", the XDG value fails the leading slash test and HOME
    // decides.
    ScopedEnv l("LOCALAPPDATA", c.local), x("XDG_DATA_HOME", c.xdg), h("HOME", c.home);
    auto got = user_data_home();
    if (c.want) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(got->string(), *c.want) << c.name;
    } else {
      EXPECT_FALSE(got) << c.name;
    }
  }
}

TEST(UserDirs, ReadsTheDownloadLine) {
  const std::filesystem::path home = "/h";
  struct DirCase {
    const char* text;
    std::optional<std::string> want;
  };
  // Besides plain values, the rows cover blanks around the equals sign, a trailing slash, escapes
  // and a repeated key. In the escape row the file text ends in two backslashes and a quote: the
  // pair becomes one backslash, and the quote then closes the value. The rows without a result
  // each break one rule, such as a relative path or a missing quote.
  const DirCase cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", "/h/Fetched"},
      {"# comment\n  XDG_DOWNLOAD_DIR = \"/data/dl/\"\nXDG_MUSIC_DIR=\"$HOME/Music\"", "/data/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", "/h"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/with \\\"quote\\\" and \\\\\"", "/h/with \"quote\" and \\"},
      {"XDG_DOWNLOAD_DIR=\"/a\"\nXDG_DOWNLOAD_DIR=\"/b\"", "/b"},
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEWORK/dl\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"/no/closing/quote", std::nullopt},
      {"XDG_DOWNLOAD_DIRS=\"/other\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=/unquoted", std::nullopt},
      {"", std::nullopt},
  };
  for (const DirCase& c : cases) {
    auto got = parse_user_dir(c.text, "XDG_DOWNLOAD_DIR", home);
    if (c.want) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(got->string(), *c.want) << c.text;
    } else {
      // got->string() is evaluated only when the expectation fails, which is when got holds a
      // value.
      EXPECT_FALSE(got) << c.text << " gave " << got->string();
    }
  }
  // "$HOME" without a home names nothing.
  EXPECT_FALSE(parse_user_dir("XDG_DOWNLOAD_DIR=\"$HOME/dl\"", "XDG_DOWNLOAD_DIR", std::nullopt));
}

TEST(UserDirs, DownloadFolderFromTheFileElseHome) {
  testing::TempDir tmp;
  ScopedEnv h("HOME", (tmp / "home").string()), x("XDG_CONFIG_HOME", (tmp / "cfg").string());
  // No file yet: the home's Downloads.
  EXPECT_EQ(download_dir(), tmp / "home" / "Downloads");
  testing::write_file(tmp / "cfg" / "user-dirs.dirs",
                      "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  // The file is read again on each call, so the new entry shows at once; the accented name also
  // has to come through unchanged.
  EXPECT_EQ(download_dir(), tmp / "home" / "Téléchargements");
  {
    // Without XDG_CONFIG_HOME the file is looked for in $HOME/.config.
    ScopedEnv unset("XDG_CONFIG_HOME", std::nullopt);
    // The file in cfg still exists but is no longer consulted, so the default returns until
    // .config has a file of its own.
    EXPECT_EQ(download_dir(), tmp / "home" / "Downloads");
    testing::write_file(tmp / "home" / ".config" / "user-dirs.dirs",
                        "XDG_DOWNLOAD_DIR=\"/srv/dl\"");
    EXPECT_EQ(download_dir(), std::filesystem::path("/srv/dl"));
  }
  // The inner scope has ended, so XDG_CONFIG_HOME points to cfg again and the file is found
  // without a home.
  ScopedEnv no_home("HOME", std::nullopt);
  // An absolute value needs no home; nothing at all gives none.
  testing::write_file(tmp / "cfg" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/x\"");
  EXPECT_EQ(download_dir(), std::filesystem::path("/srv/x"));
  testing::write_file(tmp / "cfg" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/dl\"");
  // The entry needs a home and so does the Downloads fallback, so neither gives a folder.
  EXPECT_FALSE(download_dir());
}

}  // namespace
}  // namespace kivo::platform

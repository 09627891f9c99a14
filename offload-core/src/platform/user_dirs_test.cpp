#include "platform/user_dirs.h"

#include <gtest/gtest.h>

#include "testing/env.h"

namespace kivo::platform {
namespace {

using testing::ScopedEnv;

struct Case {
  const char* name;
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

}  // namespace
}  // namespace kivo::platform

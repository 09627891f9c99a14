/*
 * Runs push_recent over a table of lists, each row giving the list before, the name, the limit and
 * the exact list expected after.
 */
#include "settings/recent.h"

#include <gtest/gtest.h>

namespace kivo::settings {
namespace {

using List = std::vector<std::string>;

TEST(PushRecent, Cases) {
  struct Case {
    const char* what;
    List before;
    std::string name;
    std::size_t limit;
    List after;
  };
  List thirty;
  for (int i = 0; i < 30; ++i) thirty.push_back("n" + std::to_string(i));
  List pushed = thirty;
  // The list already holds 30 names, so "n29" must go when "new" enters.
  pushed.pop_back();
  pushed.insert(pushed.begin(), "new");
  // In the row with limit 2, "c" moves to the front, giving c, a, b, d, and the cut leaves c, a.
  const Case cases[] = {
      {"already first, spaces around", {"Acme", "Beta"}, "  Acme\t", 30, {"Acme", "Beta"}},
      {"differs only in case", {"acme"}, "Acme", 30, {"Acme", "acme"}},
      {"full list drops the oldest", thirty, "new", 30, pushed},
      {"empty name", {"a"}, "", 30, {"a"}},
      {"spaces only", {"a"}, " \xE3\x80\x80 ", 30, {"a"}},
      {"held twice", {"x", "a", "y", "a"}, "a", 30, {"a", "x", "y"}},
      {"limit cuts even a known name", {"a", "b", "c", "d"}, "c", 2, {"c", "a"}},
      {"entries compared as stored", {" a"}, "a", 30, {"a", " a"}},
      {"into an empty list", {}, "Acme", 30, {"Acme"}},
  };
  for (const Case& c : cases) {
    List list = c.before;
    push_recent(list, c.name, c.limit);
    EXPECT_EQ(list, c.after) << c.what;
  }
}

}  // namespace
}  // namespace kivo::settings

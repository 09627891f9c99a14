/*
 * Runs one table of path pairs through the path and the text functions, so that both forms must
 * give the same answers. The pairs cover whole-name comparison, repeated slashes, "." and ".."
 * names, the root and relative paths.
 */
#include "base/path_below.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(PathBelow, WholeNamesAfterTheNormalForm) {
  // Rows with a ".." name go through the normal forms, the others through the walk in place, so a
  // change to either route needs rows of its own. For example "/media/Shoot/x/../../Other" becomes
  // "/", "media", "Other" and parts from "/", "media", "Shoot" at the third entry: outside.
  struct Case {
    const char* base;
    const char* path;
    // True here with below false means that both paths name the same place; below is never true
    // without this.
    bool at_or_below;
    bool below;
  } cases[] = {
      {"/media/u/CARD", "/media/u/CARD/DCIM", true, true},
      {"/media/u/CARD", "/media/u/CARD2", false, false},
      {"/media/u/CARD2", "/media/u/CARD", false, false},
      {"/media/u/CARD", "/media/u/CARD", true, false},
      {"/media/u/CARD", "/media/u/CARD/", true, false},
      {"/media/u/CARD", "/media/u/CARD/.", true, false},
      {"/a/b/", "/a/b", true, false},
      {"/a/b", "/a/bc", false, false},
      {"/media/Shoot/", "/media/Shoot//Card1/", true, true},
      {"/media/./Shoot", "/media/Shoot/A", true, true},
      {"/media/shoot", "/media/Shoot/A", false, false},  // byte for byte
      {"/", "/a", true, true},
      {"/", "/", true, false},
      {"//", "/", true, false},
      {"/a", "/", false, false},
      // ".." takes the name before it away, and stops at the root.
      {"/media/Shoot", "/media/Shoot/x/../../Other", false, false},
      {"/media/Shoot", "/media/Shoot/x/../Card", true, true},
      {"/media/Shoot/x/..", "/media/Shoot/Card", true, true},
      {"/media/Shoot", "/media/Shoot/..", false, false},
      {"/", "/../../x", true, true},
      {"/a/...", "/a/.../b", true, true},  // "..." is a name
      // Relative paths: never holding an absolute one, unless they name nothing.
      {"Shoot", "Shoot/A", true, true},
      {"Shoot", "/Shoot/A", false, false},
      {"/Shoot", "Shoot/A", false, false},
      {"../Shoot", "../Shoot/A", true, true},
      {"../Shoot", "Shoot/A", false, false},
      {"", "a", true, true},
      {"", "", true, false},
      {".", "a/b", true, true},
      {"", "/a", true, true},
      {"a", "a/b/c", true, true},
      {"a/b", "a/bc", false, false},
      {"a/b", "a", false, false},
  };
  for (const auto& c : cases) {
    // The text literals turn into path objects for these two calls and into string views for the
    // next two.
    EXPECT_EQ(at_or_below(c.base, c.path), c.at_or_below) << c.base << " " << c.path;
    EXPECT_EQ(lies_below(c.base, c.path), c.below) << c.base << " " << c.path;
    EXPECT_EQ(at_or_below_text(c.base, c.path), c.at_or_below) << c.base << " " << c.path;
    EXPECT_EQ(lies_below_text(c.base, c.path), c.below) << c.base << " " << c.path;
  }
}

}  // namespace
}  // namespace kivo

/*
 * Pins the exact operator messages of check_root and the containment rules of path_within. Each
 * test walks one table, and every row prints its input on failure so that the broken case can be
 * told apart.
 */
#include "dest/root_checks.h"

#include <gtest/gtest.h>

namespace kivo::dest {
namespace {

// Both texts are repeated because the constants in root_checks.cpp sit in an unnamed namespace; a
// change of wording there has to be made here too.
constexpr const char* kParent =
    "This folder path contains '..', which would put the footage somewhere else. Choose the "
    "folder again.";
constexpr const char* kCurrent =
    "This folder path contains '.', so it may not be the folder you can see. Choose the folder "
    "again.";

// Only a whole piece equal to "." or ".." counts, so "..." and ".hidden" pass, and "C:.." is one
// piece because a colon does not separate.
TEST(CheckRoot, StepsAnywhereAreRefused) {
  struct Case {
    const char* path;
    const char* message;  // nullptr: passes
  } cases[] = {
      {"/media/ana/BACKUP/Shoot", nullptr},
      {"/media/ana//BACKUP/", nullptr},
      {"/media/ana/.../x", nullptr},
      {"/home/ana/.hidden/x", nullptr},
      {"C:..", nullptr},  // a name on this system, not a drive and a step
      {"/media/ana/BACKUP/../../etc", kParent},
      {"..", kParent},
      {"/media/ana/./BACKUP", kCurrent},
      {"/media/ana/BACKUP/.", kCurrent},
      {"./x/../y", kParent},  // ".." wins wherever the two stand
      {"/media/x\\..\\y", kParent},
      {"//./media/x", kCurrent},
  };
  for (const auto& c : cases) {
    auto s = check_root(c.path);
    if (c.message == nullptr) {
      EXPECT_TRUE(s) << c.path;
    } else {
      // Stops the test here, because error() below is meaningful only on a failed status.
      ASSERT_FALSE(s) << c.path;
      EXPECT_EQ(s.error().text, c.message) << c.path;
      EXPECT_EQ(s.error().kind, ErrorKind::kInvalidInput);
    }
  }
}

// The normal form is taken before comparing: "/media/Shoot/x/../../Other" becomes "/media/Other"
// and is outside, while "/media/Shoot/x/../Card" becomes "/media/Shoot/Card" and is inside.
TEST(PathWithin, WholeComponentsAfterTheNormalForm) {
  struct Case {
    const char* root;
    const char* path;
    bool within;
  } cases[] = {
      {"/media/Shoot", "/media/Shoot/Card1", true},
      {"/media/Shoot/", "/media/Shoot//Card1/", true},
      {"/media/Shoot", "/media/ShootExtra/Card1", false},
      {"/media/Shoot", "/media/Shoot/x/../../Other", false},
      {"/media/Shoot", "/media/Shoot/x/../Card", true},
      {"/media/Shoot", "/media/Shoot", false},
      {"/media/Shoot", "/media/Shoot/", false},
      {"/media/Shoot", "/media/Shoot/.", false},
      {"/media/./Shoot", "/media/Shoot/A", true},
      {"/media/shoot", "/media/Shoot/A", false},  // names compare byte for byte
      {"/", "/../../x", true},                    // ".." stops at the root
      {"Shoot", "Shoot/A", true},
      {"Shoot", "/Shoot/A", false},
      {"../Shoot", "../Shoot/A", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_within(c.root, c.path), c.within) << c.root << " " << c.path;
  }
}

}  // namespace
}  // namespace kivo::dest

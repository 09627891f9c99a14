/*
 * Holds the operator's sentences for obstacles to their exact words, and checks how an error's
 * text gives way to them. The first test runs a table with one row per kind through obstacle_text.
 * The second follows an error with an obstacle through error_text and with_error_text, then one
 * without, which must come out as it went in.
 */
#include "card/obstacles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/text.h"

namespace kivo::card {
namespace {

// Each kind's whole sentence, with the path marked as every operator text marks it.
TEST(ObstaclesTest, EachKindIsSaidInOneWholeSentence) {
  const std::string at = "/media/b/Acme/A001";
  // fs_name is filled in the kKernelFileSystem row alone, the one kind whose sentence includes it.
  struct Row {
    ObstacleKind kind;
    const char* fs_name;
    std::string says;
  } rows[] = {
      {ObstacleKind::kLink, "",
       "'" + at +
           "' is a link, and Kivo follows no link inside a destination folder: a copy "
           "through it could land on another drive, or on the card itself"},
      {ObstacleKind::kMountPoint, "",
       "'" + at +
           "' is where another drive or folder is mounted, and Kivo crosses no mount "
           "point inside a destination folder: a copy there could land on another drive, "
           "or on the card itself"},
      {ObstacleKind::kKernelFileSystem, "proc",
       "'" + at +
           "' is where the kernel's own file system 'proc' is mounted (it shows the "
           "system's workings, it is no drive), and Kivo crosses no mount point inside a "
           "destination folder"},
      {ObstacleKind::kFolder, "",
       "'" + at +
           "' is a folder, where Kivo would put a file of its own, and Kivo replaces no "
           "folder inside a destination folder"},
      {ObstacleKind::kNotPlainFile, "",
       "'" + at +
           "' is no plain file (a device, a pipe or a socket), and Kivo changes nothing "
           "of that kind inside a destination folder"},
      {ObstacleKind::kOtherNames, "",
       "'" + at +
           "' is a file with other names (hard links), so writing, replacing or removing "
           "it would change a file somewhere else too, perhaps on the card: Kivo changes "
           "no such file inside a destination folder"},
      {ObstacleKind::kUnreachable, "",
       "'" + at +
           "' could not be reached without following a link or crossing a mount point, "
           "which Kivo does not do inside a destination folder"},
      {ObstacleKind::kLeadsOutside, "", "'" + at + "' leads outside the destination folder"},
      {ObstacleKind::kMovedAway, "",
       "'" + at +
           "' was moved or replaced while Kivo was copying into it, so the copies filed "
           "there are no longer where Kivo filed them"},
  };
  for (const Row& r : rows) {
    // Adds the kind's number to a failure, since the checks below are the same lines for every
    // row.
    SCOPED_TRACE(static_cast<int>(r.kind));
    const std::string text = obstacle_text({r.kind, at, r.fs_name});
    // Compared with the marks stripped, so this check alone would also pass for a path left
    // unmarked; the next one rules that out.
    EXPECT_EQ(plain_text(text), r.says);
    EXPECT_NE(text, plain_text(text));  // the path is marked
  }
}

// An error with an obstacle is said by it, one without keeps its own text; the error's kind,
// code and obstacle stay as they were.
TEST(ObstaclesTest, AnErrorIsSaidByWhatStoodInTheWay) {
  Error met = Error::system(ELOOP);
  // Kept for the last check: if the system's words equalled the sentence, the comparisons between
  // could not show that one replaced the other.
  const std::string system_text = met.text;
  // The text still holds the system's words for ELOOP, so error_text has two answers to choose
  // from and must take the obstacle's.
  met.obstacle = Obstacle{ObstacleKind::kLeadsOutside, "/media/b/..", ""};
  const std::string sentence = obstacle_text(*met.obstacle);
  EXPECT_EQ(error_text(met), sentence);
  const Error worded = with_error_text(met);
  EXPECT_EQ(worded.text, sentence);
  EXPECT_EQ(worded.kind, ErrorKind::kSystem);
  EXPECT_EQ(worded.os_code, ELOOP);
  // Stops the test before the next line would dereference an empty optional.
  ASSERT_TRUE(worded.obstacle);
  EXPECT_EQ(worded.obstacle->kind, ObstacleKind::kLeadsOutside);
  EXPECT_EQ(error_text(worded), sentence);  // worded twice, the same

  // No obstacle is set here, so both functions must hand back the system's own words for ENOSPC.
  const Error plain = Error::system(ENOSPC);
  EXPECT_EQ(error_text(plain), plain.text);
  EXPECT_EQ(with_error_text(plain).text, plain.text);
  EXPECT_NE(system_text, sentence);
}

}  // namespace
}  // namespace kivo::card

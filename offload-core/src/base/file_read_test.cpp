/*
 * Runs the readers on real files in a temporary folder and on a live proc file, comparing errno
 * codes for the refusals.
 */
#include "base/file_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "testing/temp_dir.h"

namespace kivo {
namespace {

using testing::TempDir;
using testing::write_file;

// The files of 100 and 101 bytes sit on either side of the cap: the first fills it exactly and
// comes back whole, the second is refused.
TEST(FileRead, RefusesBigFilesAndNonFiles) {
  TempDir tmp;
  write_file(tmp / "empty", "");
  write_file(tmp / "cap", std::string(100, 'x'));
  write_file(tmp / "big", std::string(101, 'x'));
  EXPECT_EQ(read_whole_file(tmp / "empty", 100), "");
  EXPECT_EQ(read_whole_file(tmp / "cap", 100), std::string(100, 'x'));
  auto big = read_whole_file(tmp / "big", 100);
  // Ends the test if a value came back, since error() may only be called on a failed result.
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().os_code, EFBIG);
  EXPECT_EQ(read_whole_file(tmp.path(), 100).error().os_code, EISDIR);
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
  EXPECT_EQ(read_whole_file(tmp / "fifo", 100).error().os_code, EINVAL);  // and does not block
  EXPECT_EQ(read_whole_file(tmp / "missing", 100).error().os_code, ENOENT);
}

TEST(FileRead, FirstLineOfAnAttributeFile) {
  TempDir tmp;
  write_file(tmp / "removable", "1\n");
  write_file(tmp / "two", "a b\nc\n");
  EXPECT_EQ(read_first_line(tmp / "removable"), "1");
  EXPECT_EQ(read_first_line(tmp / "two"), "a b");
  EXPECT_EQ(read_first_line(tmp / "missing"), "");
  // Comes out empty if the reader takes the size from fstat as the length instead of reading to
  // end of file.
  EXPECT_FALSE(read_first_line("/proc/self/comm").empty());  // proc files report no size
}

}  // namespace
}  // namespace kivo

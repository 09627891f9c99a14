#include "platform/file_ops.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/background_delete.h"
#include "testing/temp_dir.h"

namespace kivo::platform {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(FileOps, RenameNoReplaceKeepsAnExistingTarget) {
  TempDir tmp;
  write_file(tmp / "a.partial", "new");
  write_file(tmp / "a", "old");
  auto s = rename_no_replace(tmp / "a.partial", tmp / "a");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "File exists (os error 17)");
  EXPECT_EQ(read_file(tmp / "a"), "old");
  EXPECT_EQ(read_file(tmp / "a.partial"), "new");
  ASSERT_TRUE(rename_replacing(tmp / "a.partial", tmp / "a"));
  EXPECT_EQ(read_file(tmp / "a"), "new");
  write_file(tmp / "b.partial", "b");
  ASSERT_TRUE(rename_no_replace(tmp / "b.partial", tmp / "b"));
  EXPECT_EQ(read_file(tmp / "b"), "b");
}

TEST(FileOps, ModifiedTimeToTheNanosecond) {
  TempDir tmp;
  write_file(tmp / "f", "x");
  FileTime t{1714558830, 123456789};
  ASSERT_TRUE(set_modified_time(tmp / "f", t));
  auto st = stat_file(tmp / "f");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->modified, t);
  EXPECT_EQ(st->size, 1u);
  EXPECT_TRUE(st->regular);
  EXPECT_FALSE(stat_file(tmp / "missing"));
}

TEST(Background, DeletesFilesAndIgnoresFailures) {
  TempDir tmp;
  write_file(tmp / "a.kivo-partial", "x");
  write_file(tmp / "b.kivo-partial", "y");
  delete_in_background({tmp / "missing", tmp / "a.kivo-partial", tmp / "b.kivo-partial"});
  for (int i = 0; i < 400 && std::filesystem::exists(tmp / "b.kivo-partial"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(std::filesystem::exists(tmp / "a.kivo-partial"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "b.kivo-partial"));
}

}  // namespace
}  // namespace kivo::platform

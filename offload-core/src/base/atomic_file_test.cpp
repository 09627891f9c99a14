/*
 * Runs the atomic writer against real files in a temporary folder made anew for each test that
 * writes. The tests read the target back from disk to check its bytes and mode, and look for
 * leftovers beside it. The name matcher is checked on strings alone, since it touches no file.
 */
#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporary) {
  testing::TempDir tmp;
  fs::path p = tmp / "settings.json";
  testing::write_file(p, "old contents that are longer");
  ASSERT_TRUE(write_file_atomic(p, "new", {tmp / "settings.json.tmp", 0600}));
  EXPECT_EQ(testing::read_file(p), "new");
  EXPECT_FALSE(fs::exists(tmp / "settings.json.tmp"));
  struct stat st {};
  // The mode is the temporary file's own, carried over by the rename; the old target's mode plays
  // no part.
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(write_file_atomic(p, ""));
  EXPECT_EQ(testing::read_file(p), "");
  // With no temp_path the temporary name holds a process id and a counter, so the folder's entries
  // are counted instead: one, the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, LeftoverTemporaryDoesNotLendItsMode) {
  testing::TempDir tmp;
  fs::path p = tmp / "settings.json";
  testing::write_file(tmp / "settings.json.tmp", "left by a crash");
  fs::permissions(tmp / "settings.json.tmp", fs::perms(0666));
  ASSERT_TRUE(write_file_atomic(p, "new", {tmp / "settings.json.tmp", 0600}));
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicFile, FailureKeepsTheTarget) {
  testing::TempDir tmp;
  fs::path p = tmp / "f";
  testing::write_file(p, "keep");
  // A folder where the temporary file should go: the write fails before the rename.
  fs::create_directories(tmp / "f.tmp");
  // unlinkat without AT_REMOVEDIR leaves a folder alone, so the exclusive create then fails on the
  // taken name.
  auto s = write_file_atomic(p, "lost", {tmp / "f.tmp", 0644});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, ErrorKind::kSystem);
  EXPECT_EQ(testing::read_file(p), "keep");
  // The writer opens the parent folder first and never creates it.
  EXPECT_FALSE(write_file_atomic(tmp / "missing-folder" / "f", "x"));
}

// The names the writer gives its temporary files, and no others: a clean-up that goes by them
// removes nobody else's file.
TEST(AtomicFile, TemporaryNamesAreToldExactly) {
  const std::string pid = std::to_string(::getpid());
  const struct {
    const char* name;
    bool ours;
  } cases[] = {
      {"manifest.mhl.tmp-4242-0", true}, {"manifest.mhl.tmp-1-17", true},
      {"manifest.mhl.tmp-12", false},    {"manifest.mhl.tmp--3", false},
      {"manifest.mhl.tmp-1-", false},    {"manifest.mhl.tmp-1-2.old", false},
      {"manifest.mhl.tmp-a-2", false},   {"manifest.mhl", false},
      {"xmanifest.mhl.tmp-1-2", false},  {"manifest.mhl.bak.tmp-1-2", false},
  };
  // After ".tmp-" the rest splits at its first dash and both parts need digits: "-3" gives "" and
  // "3", "1-2.old" gives "1" and "2.old", so both are refused.
  for (const auto& c : cases) {
    EXPECT_EQ(is_atomic_temp_name(c.name, "manifest.mhl"), c.ours) << c.name;
  }
  EXPECT_TRUE(is_atomic_temp_name(".complete.tmp-" + pid + "-3", ".complete"));
}

}  // namespace
}  // namespace kivo

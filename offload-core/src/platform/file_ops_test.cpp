#include "platform/file_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/background_delete.h"
#include "platform/fd.h"
#include "platform/file_system.h"
#include "testing/exfat_drive.h"
#include "testing/temp_dir.h"

namespace kivo::platform {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Path = std::filesystem::path;

// The calls by whole paths, from AT_FDCWD.
Status no_replace(const Path& from, const Path& to, NoLinks mode = NoLinks::kCheckThenRename,
                  const RenameCalls& calls = {}) {
  return rename_no_replace_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), mode, calls);
}
Status replacing(const Path& from, const Path& to) {
  return rename_replacing_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

TEST(FileOps, RenameNoReplaceKeepsAnExistingTarget) {
  TempDir tmp;
  write_file(tmp / "a.partial", "new");
  write_file(tmp / "a", "old");
  auto s = no_replace(tmp / "a.partial", tmp / "a");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "File exists (os error 17)");
  EXPECT_EQ(read_file(tmp / "a"), "old");
  EXPECT_EQ(read_file(tmp / "a.partial"), "new");
  ASSERT_TRUE(replacing(tmp / "a.partial", tmp / "a"));
  EXPECT_EQ(read_file(tmp / "a"), "new");
  write_file(tmp / "b.partial", "b");
  ASSERT_TRUE(no_replace(tmp / "b.partial", tmp / "b"));
  EXPECT_EQ(read_file(tmp / "b"), "b");
}

// Folders are made below the folder that was checked, and nowhere once another folder stands
// at its path (as a mount point's bare folder does when its drive is gone).
TEST(FileOps, FoldersAreMadeOnlyBelowTheSameFolder) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "card");
  auto id = folder_identity(tmp / "card");
  ASSERT_TRUE(id);
  auto made = real_files().make_folders_below(tmp / "card", *id, "A/B");
  ASSERT_TRUE(made && *made);
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "card/A/B"));
  EXPECT_TRUE(
      real_files().make_folders_below(tmp / "card", *id, "A/B").value_or(false));  // already there

  std::filesystem::rename(tmp / "card", tmp / "gone");
  EXPECT_FALSE(folder_identity(tmp / "card"));
  EXPECT_FALSE(real_files().make_folders_below(tmp / "card", *id, "C").value_or(true));
  std::filesystem::create_directories(tmp / "card");
  EXPECT_NE(*folder_identity(tmp / "card"), *id);
  EXPECT_FALSE(real_files().make_folders_below(tmp / "card", *id, "C").value_or(true));
  EXPECT_TRUE(std::filesystem::is_empty(tmp / "card"));
}

// A filesystem that takes neither the no-replace flag nor hard links (FAT through FUSE).
int refuse_flag(int, const char*, int, const char*, unsigned) {
  errno = EINVAL;
  return -1;
}
int refuse_link(int, const char*, int, const char*, int) {
  errno = EPERM;
  return -1;
}

TEST(FileOps, RenameNoReplaceWithoutLinksCopiesIntoANewFileOnly) {
  TempDir tmp;
  const RenameCalls calls{refuse_flag, refuse_link};
  write_file(tmp / "r.pdf.partial", "pdf bytes");
  ASSERT_TRUE(no_replace(tmp / "r.pdf.partial", tmp / "r.pdf", NoLinks::kCopyExclusive, calls));
  EXPECT_EQ(read_file(tmp / "r.pdf"), "pdf bytes");
  EXPECT_FALSE(std::filesystem::exists(tmp / "r.pdf.partial"));

  // A target that appeared meanwhile is never replaced, and the source stays.
  write_file(tmp / "s.partial", "new");
  write_file(tmp / "s", "old");
  auto s = no_replace(tmp / "s.partial", tmp / "s", NoLinks::kCopyExclusive, calls);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().os_code, EEXIST);
  EXPECT_EQ(read_file(tmp / "s"), "old");
  EXPECT_EQ(read_file(tmp / "s.partial"), "new");

  // A copy that cannot read its source leaves no target behind.
  std::filesystem::create_directory(tmp / "dir.partial");
  s = no_replace(tmp / "dir.partial", tmp / "t", NoLinks::kCopyExclusive, calls);
  ASSERT_FALSE(s);
  EXPECT_FALSE(std::filesystem::exists(tmp / "t"));

  // The engine's mode keeps renaming the file itself.
  write_file(tmp / "u.partial", "u");
  ASSERT_TRUE(no_replace(tmp / "u.partial", tmp / "u", NoLinks::kCheckThenRename, calls));
  EXPECT_EQ(read_file(tmp / "u"), "u");
}

// What a filing by a link and an unlink leaves when cut between the two: one file under two
// names, told by its inode where the drive keeps inode numbers, else by the bytes.
TEST(FileOps, TwoNamesOfOneFile) {
  TempDir tmp;
  namespace fs = std::filesystem;
  const std::string big = std::string(3 << 20, 'x');
  std::string other = big;
  other[(2 << 20) + 5] = 'y';
  const struct {
    const char* what;
    std::string a, b;    // bytes; b empty with `linked`: a second name of a
    bool linked, third;  // `third`: a has one more name
    bool by_inode, by_bytes;
  } cases[] = {
      {"two names of one file", big, "", true, false, true, true},
      {"three names of one file", big, "", true, true, false, false},
      {"two files of the same bytes", big, big, false, false, false, true},
      {"two empty files", "", "", false, false, false, true},
      {"other bytes past the first read", big, other, false, false, false, false},
      {"another size", big, big + "z", false, false, false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = tmp / std::to_string(++n);
    fs::create_directories(dir);
    write_file(dir / "a", c.a);
    if (c.linked) {
      fs::create_hard_link(dir / "a", dir / "b");
    } else {
      write_file(dir / "b", c.b);
    }
    if (c.third) fs::create_hard_link(dir / "a", dir / "c");
    Fd a(::open((dir / "a").c_str(), O_RDONLY | O_CLOEXEC));
    Fd b(::open((dir / "b").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(two_names_of_one_file(a.get(), b.get(), false).value(), c.by_inode);
    EXPECT_EQ(two_names_of_one_file(a.get(), b.get(), true).value(), c.by_bytes);
  }
}

TEST(FileOps, ModifiedTimeToTheNanosecond) {
  TempDir tmp;
  write_file(tmp / "f", "x");
  FileTime t{1714558830, 123456789};
  ASSERT_TRUE(set_modified_time_at(AT_FDCWD, (tmp / "f").c_str(), t));
  auto st = stat_file(tmp / "f");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->modified, t);
  EXPECT_EQ(st->size, 1u);
  EXPECT_TRUE(st->regular);
  EXPECT_FALSE(stat_file(tmp / "missing"));
}

// exfat-fuse ignores a time set with UTIME_OMIT, the last-write time included: the copy gets it
// all the same, and keeps its access time.
TEST(FileOps, ModifiedTimeOnAnExfatDrive) {
  TempDir tmp;
  testing::ExfatDrive exfat(tmp / "exfat.img", tmp / "exfat");
  if (!exfat.mounted) GTEST_SKIP() << exfat.why;
  const FileTime t{1714558830, 0};
  for (bool at : {false, true}) {
    SCOPED_TRACE(at ? "in its folder" : "by its path");
    const std::filesystem::path f = exfat.at / (at ? "b.mov" : "a.mov");
    write_file(f, "x");
    struct stat before {};
    ASSERT_EQ(::stat(f.c_str(), &before), 0);
    if (at) {
      Fd dir(::open(exfat.at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      ASSERT_TRUE(set_modified_time_at(dir.get(), "b.mov", t));
    } else {
      ASSERT_TRUE(set_modified_time_at(AT_FDCWD, f.c_str(), t));
    }
    struct stat after {};
    ASSERT_EQ(::stat(f.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, t.secs);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
  }
}

TEST(Background, DeletesFilesAndIgnoresFailures) {
  TempDir tmp;
  write_file(tmp / "a.kivo-partial", "x");
  write_file(tmp / "b.kivo-partial", "y");
  delete_in_background(default_file_system(),
                       {tmp / "missing", tmp / "a.kivo-partial", tmp / "b.kivo-partial"});
  for (int i = 0; i < 400 && std::filesystem::exists(tmp / "b.kivo-partial"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(std::filesystem::exists(tmp / "a.kivo-partial"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "b.kivo-partial"));
}

}  // namespace
}  // namespace kivo::platform

/*
 * Checks entry_info against stat(2) on files made in a temporary folder, by whole path, through a
 * folder's descriptor and on the descriptor itself. The mount root case reads /proc instead, and
 * the FileIdentity cases compare plain values without touching the disk.
 */
#include "platform/entry_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;

// The mount ID is not among the basic stats, so it has to be asked for by name.
constexpr unsigned kAll = STATX_BASIC_STATS | STATX_MNT_ID;

TEST(EntryInfo, TellsWhatTheEntryIsAsStatDoes) {
  testing::TempDir tmp;
  testing::write_file(tmp / "a.mp4", "12345");
  fs::create_symlink("a.mp4", tmp / "link");
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "a.mp4").c_str(), &st), 0);

  auto file = entry_info(AT_FDCWD, (tmp / "a.mp4").c_str(), AT_SYMLINK_NOFOLLOW, kAll);
  ASSERT_TRUE(file);
  EXPECT_TRUE(S_ISREG(file->mode));
  EXPECT_FALSE(file->link());
  EXPECT_EQ(file->size, 5U);
  EXPECT_EQ(file->links, 1U);
  EXPECT_EQ(file->identity.device, st.st_dev);
  EXPECT_EQ(file->identity.inode, st.st_ino);
  EXPECT_EQ(file->modified.tv_sec, st.st_mtim.tv_sec);
  EXPECT_EQ(file->modified.tv_nsec, st.st_mtim.tv_nsec);
  EXPECT_FALSE(file->mount_root);

  // A link is not followed.
  auto link = entry_info(AT_FDCWD, (tmp / "link").c_str(), AT_SYMLINK_NOFOLLOW, kAll);
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->link());
  // Only the inode is asked for, so the mount ID may be missing; same_inode leaves it out of the
  // comparison, where == would not.
  auto bare = entry_info(AT_FDCWD, (tmp / "a.mp4").c_str(), 0, STATX_INO);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(same_inode(bare->identity, file->identity));

  // The same through a folder's descriptor, and of the descriptor itself.
  const int dir = ::open(tmp.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  auto at = entry_info(dir, "a.mp4", AT_SYMLINK_NOFOLLOW, kAll);
  // With AT_EMPTY_PATH the empty name stands for the descriptor itself, and an O_PATH descriptor
  // is enough for that.
  auto self = entry_info(dir, "", AT_EMPTY_PATH, kAll);
  ::close(dir);
  ASSERT_TRUE(at);
  ASSERT_TRUE(self);
  EXPECT_EQ(at->identity, file->identity);
  EXPECT_TRUE(S_ISDIR(self->mode));

  auto gone = entry_info(AT_FDCWD, (tmp / "gone").c_str(), 0, kAll);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().os_code, ENOENT);
}

TEST(EntryInfo, AMountRootIsToldApart) {
  // The mount root flag comes from the attributes, not from a field in `want`, so asking for the
  // type alone is enough.
  auto proc = entry_info(AT_FDCWD, "/proc", AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE);
  ASSERT_TRUE(proc);
  EXPECT_TRUE(proc->mount_root);
}

// A mount ID of 0 (not told) is a value like any other: it equals only another 0.
TEST(FileIdentity, EveryFieldCounts) {
  const FileIdentity a{1, 2, 30};
  EXPECT_EQ(a, (FileIdentity{1, 2, 30}));
  EXPECT_NE(a, (FileIdentity{1, 2, 0}));
  EXPECT_NE(a, (FileIdentity{1, 3, 30}));
  EXPECT_NE(a, (FileIdentity{4, 2, 30}));
  EXPECT_EQ((FileIdentity{1, 2, 0}), (FileIdentity{1, 2, 0}));
  // == tells these two apart by the mount ID, 30 against 0; same_inode looks at device 1 and inode
  // 2 alone.
  EXPECT_TRUE(same_inode(a, FileIdentity{1, 2, 0}));
  EXPECT_FALSE(same_inode(a, FileIdentity{1, 3, 30}));
}

}  // namespace
}  // namespace kivo::platform

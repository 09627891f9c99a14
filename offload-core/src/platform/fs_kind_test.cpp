#include "platform/fs_kind.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/dir_list.h"

namespace kivo::platform {
namespace {

// The kernel's pseudo filesystems tell themselves by their magic number, also below a path not
// made (that cannot be made) there; no listing goes into them.
TEST(FsKind, KernelPseudoFilesystemsAreKnownAndNotListed) {
  EXPECT_EQ(kernel_pseudo_fs_at("/proc/self/status"), "proc");
  EXPECT_EQ(kernel_pseudo_fs_at("/proc/no-such/deeper"), "proc");
  EXPECT_EQ(kernel_pseudo_fs_at("/sys/kernel"), "sysfs");
  EXPECT_EQ(kernel_pseudo_fs_at("/"), std::nullopt);
  EXPECT_EQ(kernel_pseudo_fs_at("/dev/shm"), std::nullopt);  // a RAM disk
  for (const char* dir : {"/proc", "/sys", "/sys/kernel"}) {
    auto listed = list_dir(dir);
    ASSERT_FALSE(listed) << dir;
    EXPECT_EQ(listed.error().os_code, ENOTSUP) << dir;
  }
  EXPECT_TRUE(list_dir("/dev/shm"));
}

}  // namespace
}  // namespace kivo::platform

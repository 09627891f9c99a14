#include "platform/device_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/fd.h"
#include "testing/exfat_drive.h"
#include "testing/temp_dir.h"

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Kind = ReadBackPath::Kind;

// Pages of the device's first `len` bytes held in its page cache.
std::size_t cached_pages(const std::string& node, std::size_t len) {
  Fd fd(::open(node.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return 0;
  void* map = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (map == MAP_FAILED) return 0;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((len + page - 1) / page);
  std::size_t n = 0;
  if (::mincore(map, len, in.data()) == 0) {
    for (unsigned char c : in) n += c & 1;
  }
  ::munmap(map, len);
  return n;
}

// Copies on a drive a FUSE server serves from a block device are read back past that device's
// cache once it is dropped; other FUSE drives and shares may answer from memory; the kernel's
// own file systems read the medium.
TEST(DeviceCache, ReadBackPathsByWhatServesTheDrive) {
  TempDir tmp;
  fs::create_directories(tmp / "served");
  auto entry = [](const char* type, std::string source, unsigned major = 0, unsigned minor = 0) {
    MountEntry m;
    m.fs_type = type;
    m.source = std::move(source);
    m.major = major;
    m.minor = minor;
    return m;
  };
  const struct {
    MountEntry m;
    Kind kind;
  } rows[] = {
      {entry("ext4", "/dev/sda1", 8, 1), Kind::kMedium},
      {entry("vfat", "/dev/sdb1", 8, 17), Kind::kMedium},
      {entry("fuse", (tmp / "served").string()), Kind::kMemory},  // bindfs
      {entry("fuse.mergerfs", (tmp / "served").string() + ":/srv/b"), Kind::kMemory},
      {entry("fuse.fusefat", "fusefat"), Kind::kMemory},
      {entry("fuse.sshfs", "ana@nas:/footage"), Kind::kMemory},
      {entry("nfs4", "nas:/export", 0, 50), Kind::kMemory},
      {entry("cifs", "//nas/footage", 0, 51), Kind::kMemory},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.m.fs_type + " " + r.m.source);
    EXPECT_EQ(read_back_path(r.m).kind, r.kind);
  }

  testing::ExfatDrive exfat(tmp / "exfat.img", tmp / "exfat");
  if (!exfat.mounted) GTEST_SKIP() << exfat.why;
  struct stat st {};
  ASSERT_EQ(::stat(exfat.loop.c_str(), &st), 0);
  const unsigned maj = major(st.st_rdev), min = minor(st.st_rdev);
  for (const MountEntry& m :
       {entry("fuseblk", exfat.loop, maj, min), entry("fuse.exfat", exfat.loop)}) {
    SCOPED_TRACE(m.fs_type);
    const ReadBackPath got = read_back_path(m);
    EXPECT_EQ(got.kind, Kind::kDevice);
    EXPECT_EQ(got.device, fs::path(exfat.loop));
  }
}

// What a FUSE server wrote through the device's cache leaves it at the drop.
TEST(DeviceCache, ADropLeavesNothingOfTheDeviceInMemory) {
  TempDir tmp;
  testing::ExfatDrive exfat(tmp / "exfat.img", tmp / "exfat");
  if (!exfat.mounted) GTEST_SKIP() << exfat.why;
  {
    Fd f(::open((exfat.at / "clip.mov").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_GE(f.get(), 0);
    const std::string bytes(4 << 20, 'x');
    ASSERT_EQ(::write(f.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::fsync(f.get()), 0);
  }
  constexpr std::size_t kImage = 32u << 20;
  if (cached_pages(exfat.loop, kImage) == 0) {
    GTEST_SKIP() << "this exFAT driver writes past the device's cache";
  }
  auto cache = DeviceCache::open(exfat.loop);
  ASSERT_TRUE(cache) << cache.error().text;
  ASSERT_TRUE((*cache)->drop());
  EXPECT_EQ(cached_pages(exfat.loop, kImage), 0u);

  EXPECT_FALSE(DeviceCache::open(tmp / "exfat.img"));  // an image file is no device
  EXPECT_FALSE(DeviceCache::open(tmp / "missing"));
}

}  // namespace
}  // namespace kivo::platform

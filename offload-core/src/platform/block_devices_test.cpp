#include "platform/block_devices.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "testing/fixtures.h"
#include "testing/temp_dir.h"

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;

using kivo::testing::command_output;
using kivo::testing::run_command;
using kivo::testing::shell_quote;

TEST(BlockDevices, FatImageSerialAndLabel) {
  testing::TempDir tmp;
  fs::path img = tmp / "fat.img";
  // With -C, mkfs.vfat creates the file itself, 2048 blocks of 1 KiB (2 MiB), so no image has to
  // exist first.
  ASSERT_EQ(
      run_command("mkfs.vfat -C -i 1234ABCD -n 'A7S CARD' " + shell_quote(img.native()) + " 2048")
          .exit_code,
      0)
      << "mkfs.vfat (dosfstools) is needed";
  auto id = probe_filesystem(img);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->type, "vfat");
  EXPECT_EQ(id->uuid, "1234-ABCD");
  EXPECT_EQ(id->label, "A7S CARD");
  EXPECT_EQ(serial_from_uuid(id->type, id->uuid), 0x1234ABCDu);
}

TEST(BlockDevices, ExfatImageSerialAgreesWithTheBootSector) {
  testing::TempDir tmp;
  fs::path img = tmp / "exfat.img";
  // mkfs.exfat formats only what is already there, so truncate first makes a sparse 8 MiB file.
  ASSERT_EQ(run_command("truncate -s 8M " + shell_quote(img.native()) +
                        " && mkfs.exfat -L EOS_DIGITAL " + shell_quote(img.native()))
                .exit_code,
            0)
      << "mkfs.exfat (exfatprogs) is needed";
  auto id = probe_filesystem(img);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->type, "exfat");
  EXPECT_EQ(id->label, "EOS_DIGITAL");
  // With -p, blkid probes the image directly and bypasses its cache, so the expected text comes
  // from this very file.
  EXPECT_EQ(id->uuid, command_output("blkid -p -o value -s UUID " + shell_quote(img.native())));
  // The volume serial sits at byte 100 of the exFAT boot sector, little-endian.
  std::string boot = testing::read_file(img).substr(0, 512);
  std::uint32_t raw = 0;
  // Runs from byte 103 down to 100, so the last stored byte ends up highest: 78 56 34 12 gives
  // 0x12345678. The cast keeps bytes from 0x80 up from being sign-extended into the upper bits.
  for (int i = 3; i >= 0; --i) raw = raw << 8 | static_cast<unsigned char>(boot[100 + i]);
  EXPECT_EQ(serial_from_uuid(id->type, id->uuid), raw);
}

TEST(BlockDevices, NoFilesystemNoIdentity) {
  testing::TempDir tmp;
  // A readable file without any signature and a path that can't be opened must both give no
  // identity.
  testing::write_file(tmp / "zeros.img", std::string(1 << 20, '\0'));
  EXPECT_FALSE(probe_filesystem(tmp / "zeros.img"));
  EXPECT_FALSE(probe_filesystem(tmp / "missing.img"));
}

TEST(BlockDevices, SerialFromUuid) {
  struct Case {
    const char* type;
    const char* uuid;
    std::optional<std::uint32_t> serial;
  } cases[] = {
      {"vfat", "1234-ABCD", 0x1234ABCD},
      {"exfat", "fb73-fb8d", 0xFB73FB8D},
      {"ntfs", "0123456789ABCDEF", 0x89ABCDEF},
      {"", "0123456789ABCDEF", 0x89ABCDEF},  // from a udev link, type unknown
      {"ext4", "1b4e28ba-2fa1-11d2-883f-0016d3cca427", 0x1B4E28BA},
      {"vfat", "12-34", std::nullopt},
      {"vfat", "", std::nullopt},
      {"ext4", "zz4e28ba-2fa1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(serial_from_uuid(c.type, c.uuid), c.serial) << c.uuid;
}

TEST(BlockDevices, IdentityFromUdevLinks) {
  struct stat st {};
  // Links are matched by device number, so they need a real block node to point to; its number is
  // read here rather than assumed.
  if (::stat("/dev/loop0", &st) != 0 || !S_ISBLK(st.st_mode)) {
    GTEST_SKIP() << "needs a block device node to point links at (/dev/loop0)";
  }
  testing::TempDir tmp;
  fs::create_directories(tmp / "by-uuid");
  fs::create_directories(tmp / "by-label");
  fs::create_symlink("/dev/loop0", tmp / "by-uuid" / "1234-ABCD");
  // A decoy: its target is a character device, so its UUID must not be returned for the loop
  // device.
  fs::create_symlink("/dev/null", tmp / "by-uuid" / "FFFF-0000");
  fs::create_symlink("/dev/loop0", tmp / "by-label" / "My\\x20Card");
  auto id = identity_from_links({major(st.st_rdev), minor(st.st_rdev)}, tmp.path());
  ASSERT_TRUE(id);
  EXPECT_EQ(id->uuid, "1234-ABCD");
  EXPECT_EQ(id->label, "My Card");
  EXPECT_FALSE(identity_from_links({4095, 4095}, tmp.path()));
  // Only a complete escape is decoded: \x2f becomes a slash, while \xZZ (no hex digits) and \x4
  // (cut short) stay as they are.
  EXPECT_EQ(decode_hex_escapes("A\\x2fB\\xZZ\\x4"), "A/B\\xZZ\\x4");
}

// Any user may read what udev recorded of a device: the type of its filesystem among it.
TEST(BlockDevices, FilesystemTypeFromUdev) {
  testing::TempDir tmp;
  // The record's name is "b", then major:minor, so device 8:17 is looked up as "b8:17".
  testing::write_file(tmp / "b8:17",
                      "S:disk/by-uuid/1234\nE:ID_FS_UUID=1234\nE:ID_FS_TYPE=ntfs\nG:systemd\n");
  testing::write_file(tmp / "b8:18", "E:ID_FS_UUID=99\n");
  EXPECT_EQ(fs_type_from_udev({8, 17}, tmp.path()), "ntfs");
  EXPECT_EQ(fs_type_from_udev({8, 18}, tmp.path()), "");
  EXPECT_EQ(fs_type_from_udev({8, 19}, tmp.path()), "");
}

}  // namespace
}  // namespace kivo::platform

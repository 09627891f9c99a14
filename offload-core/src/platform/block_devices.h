// Block devices: the whole disks behind a filesystem (sysfs) and the identity a filesystem
// carries in its superblock (libblkid), read without privilege.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mounts.h"

namespace kivo::platform {

struct DevNumber {
  unsigned major = 0;
  unsigned minor = 0;
  friend bool operator==(const DevNumber&, const DevNumber&) = default;
};

// The block device of a mount: its major:minor when not anonymous, else (btrfs, fuseblk set
// up that way) the device node its source names.
std::optional<DevNumber> device_of(const MountEntry& m);

// The kernel name of a block device ("sdb1", "mmcblk0p1", "dm-0"), from sysfs.
std::optional<std::string> kernel_name(DevNumber dev, const std::filesystem::path& sysfs = "/sys");
// The whole disks a block device lies on, sorted and each once: "sdb" for "sdb1"; the disks
// below a device-mapper or md device; the device itself when sysfs knows no more.
std::vector<std::string> whole_disks(DevNumber dev, const std::filesystem::path& sysfs = "/sys");
// The bytes a block device takes of the whole disk it is a partition of, as sysfs tells them
// (start and size in 512-byte sectors), counted from the disk's first byte plus `offset`; a
// device that is no partition takes the whole disk from `offset` on. None when sysfs does not
// know the device.
struct ByteRange {
  std::uint64_t from = 0;
  std::uint64_t to = UINT64_MAX;  // one past the last byte
};
std::optional<ByteRange> bytes_on_disk(DevNumber dev, std::uint64_t offset = 0,
                                       const std::filesystem::path& sysfs = "/sys");
// Where a loop device's blocks begin in its backing file (its offset), as sysfs tells it; 0
// where it does not.
std::uint64_t loop_offset(std::string_view disk, const std::filesystem::path& sysfs = "/sys");
// The file a loop device reads its blocks from ("loop0" -> "/data/images/client.img"), as sysfs
// names it: the kernel's path for the open file now, which for a file on a mount since detached
// (a bind unmounted lazily) runs from that mount's own root and leads elsewhere, or nowhere, from
// this process's. None for other disks, an unattached loop or a backing file since deleted.
std::optional<std::filesystem::path> loop_backing_file(std::string_view disk,
                                                       const std::filesystem::path& sysfs = "/sys");
// Whether sysfs says the loop device's backing file was deleted.
bool loop_backing_file_deleted(std::string_view disk, const std::filesystem::path& sysfs = "/sys");
// The file a loop device reads its blocks from, by the loop's own status (the LOOP_GET_STATUS64
// ioctl on /dev/<disk>): the device that holds it and its inode, which name the file whatever
// its path. None for other disks, an unattached loop, or a node this user cannot open (not
// root, nor in the disk group).
struct LoopBacking {
  DevNumber device;
  std::uint64_t inode = 0;
};
std::optional<LoopBacking> loop_backing(std::string_view disk);
// The block device a device node names. None for anything else, or a node that cannot be
// reached.
std::optional<DevNumber> block_device_at(const std::filesystem::path& node);
// The device a loop device reads from when its backing file is a device node: that node's
// device, where the node sysfs names is the file the loop's status names (or no status could be
// read). None for a loop over a file.
std::optional<DevNumber> loop_backing_device(std::string_view disk,
                                             const std::optional<LoopBacking>& status,
                                             const std::filesystem::path& sysfs = "/sys");
// The device node to probe: `source` (a mount's) when it is that device or an image file,
// else /dev/<name>.
std::optional<std::filesystem::path> device_node(DevNumber dev, std::string_view source,
                                                 const std::filesystem::path& sysfs = "/sys");
// A disk the system reports as removable media, or one on a USB or MMC/SD bus.
bool is_removable_disk(std::string_view disk, const std::filesystem::path& sysfs = "/sys");

// What the superblock of a filesystem says (empty texts where it says nothing).
struct FsIdentity {
  std::string type;   // "vfat", "exfat", "ntfs", "ext4", …
  std::string uuid;   // as libblkid prints it: "ABCD-1234" for FAT and exFAT
  std::string label;  // raw, untrimmed
};
// Probes a device node or an image file with libblkid. None when it cannot be opened or holds
// no filesystem libblkid knows.
std::optional<FsIdentity> probe_filesystem(const std::filesystem::path& device_or_image);
// The identity of a device that cannot be opened (no read permission), from the udev links
// /dev/disk/by-uuid and /dev/disk/by-label that point to it. The type stays empty.
std::optional<FsIdentity> identity_from_links(DevNumber dev,
                                              const std::filesystem::path& links = "/dev/disk");
// The type of the filesystem on a device as udev recorded it (ID_FS_TYPE in its database, which
// any user may read): "ntfs", "exfat", … Empty where udev recorded none.
std::string fs_type_from_udev(DevNumber dev,
                              const std::filesystem::path& udev_data = "/run/udev/data");
// udev escapes link names as \xHH ("My\x20Card"): decode them.
std::string decode_hex_escapes(std::string_view name);

// The 32-bit volume serial a filesystem's UUID stands for: FAT and exFAT "ABCD-1234" is
// 0xABCD1234; NTFS (16 hex digits) its lower 32 bits; anything else the first 32 bits of its
// UUID. None without 8 hex digits to take.
std::optional<std::uint32_t> serial_from_uuid(std::string_view fs_type, std::string_view uuid);

}  // namespace kivo::platform

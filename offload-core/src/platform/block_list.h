// The block devices sysfs lists, with what the drive list needs of them: the storage bus, the
// removable-media flag and the stable device names udev gives them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/block_devices.h"

namespace kivo::platform {

struct BlockDevice {
  std::string name;  // "sdb1"
  std::optional<DevNumber> dev;
  std::string disk;  // the whole disk it is part of ("sdb"), itself for a whole disk
  bool partition = false;
  bool has_partitions = false;  // a whole disk with partitions of its own
  std::uint64_t size_bytes = 0;
};
// Every device of /sys/class/block, sorted by name.
std::vector<BlockDevice> list_block_devices(const std::filesystem::path& sysfs = "/sys");

// "USB", "SD", "MMC", "NVMe", "SATA", "Virtual", "SCSI", or "" when the path through sysfs
// tells nothing. A card in a USB reader is on "USB".
std::string bus_of_disk(std::string_view disk, const std::filesystem::path& sysfs = "/sys");
// The disk's own removable-media flag (card readers and sticks set it, USB hard disks not).
bool removable_media(std::string_view disk, const std::filesystem::path& sysfs = "/sys");

// The /dev/disk/by-id link that names the device (stable across plug-ins, unlike "sdb1");
// none when udev made none.
std::optional<std::filesystem::path> stable_device_path(
    std::string_view name, const std::filesystem::path& links = "/dev/disk");

}  // namespace kivo::platform

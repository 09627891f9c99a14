// Questions about the volume behind any path. None fails: a failed system call gives an
// absent answer. A "letter" of these questions is a mount point on this system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "volume/locate.h"

namespace kivo::volume {

// Drive type codes, as the rest of the system knows them.
inline constexpr int kDriveUnknown = 0;
inline constexpr int kDriveNoRootDir = 1;
inline constexpr int kDriveRemovable = 2;
inline constexpr int kDriveFixed = 3;
inline constexpr int kDriveRemote = 4;
inline constexpr int kDriveCdrom = 5;
inline constexpr int kDriveRamdisk = 6;

// The mount point of the volume that holds the path (for a path that does not exist yet, its
// nearest existing ancestor's).
std::optional<std::filesystem::path> volume_root(const std::filesystem::path& path);

// The card identity: the filesystem's 32-bit serial (FAT/exFAT volume ID). None on shares,
// RAM disks and FUSE filesystems.
std::optional<std::uint32_t> volume_serial(const std::filesystem::path& path);
// The trimmed label; none when it is empty or cannot be read.
std::optional<std::string> volume_label(const std::filesystem::path& path);

int drive_type_of(const std::filesystem::path& path);
// The remote name of the share that holds the path ("//nas/footage").
std::optional<std::string> network_share_of_letter(const std::filesystem::path& path);
// False for FUSE filesystems that are not shares (virtual drives of sync tools).
bool is_harddisk_volume(const std::filesystem::path& path);
// "/", the system's own filesystem; none when the mount table cannot be read.
std::optional<std::string> system_drive_letter();

// The cloud service or virtual drive the path lies in.
std::optional<std::string> cloud_folder_name(const std::filesystem::path& path);
bool is_network_path(const std::filesystem::path& path);

// True when the path's drive is not plugged in now. Its mount point may stay behind as an
// empty folder on the system disk: a path under /media, /run/media or /mnt whose mount is not
// itself under that folder, or one under an fstab mount point that is not mounted now. A copy
// must never land there by accident.
bool drive_missing(const std::filesystem::path& path);

// The same questions in a given view of the system, for a resolved absolute path.
std::optional<std::uint32_t> volume_serial_in(const SystemView& view,
                                              const std::filesystem::path& path);
std::optional<std::string> volume_label_in(const SystemView& view,
                                           const std::filesystem::path& path);
int drive_type_in(const SystemView& view, const std::filesystem::path& path);
std::optional<std::string> cloud_folder_name_in(const SystemView& view,
                                                const std::filesystem::path& resolved,
                                                const std::filesystem::path& given);
bool drive_missing_in(const SystemView& view, const std::filesystem::path& path);

}  // namespace kivo::volume

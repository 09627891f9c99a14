// What kind of filesystem holds a path, beyond where it is mounted: the kernel's own pseudo
// filesystems, which show its workings as files and hold nothing of a drive, and filesystems
// and folders that compare names without case.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::platform {

// The kernel's pseudo filesystems by mountinfo type: proc, sysfs, devtmpfs, devpts, cgroup,
// cgroup2, debugfs, tracefs, securityfs, selinuxfs, smackfs, apparmorfs, configfs, bpf, pstore,
// efivarfs, mqueue, hugetlbfs, fusectl, binfmt_misc, nsfs, resctrl, binder, rpc_pipefs, nfsd.
bool is_kernel_pseudo_fs(std::string_view fs_type);
// The same told by the filesystem itself (statfs) for the nearest existing folder at or above
// `path`: its type name, or none. devtmpfs tells itself as tmpfs and is known by its mount.
std::optional<std::string> kernel_pseudo_fs_at(const std::filesystem::path& path);
// The same for an open file or folder (O_PATH will do): its type name, or none.
std::optional<std::string> kernel_pseudo_fs_of(int fd);
bool on_kernel_pseudo_fs(int fd);

// The sizes statfs tells of the filesystem a path lies on: its blocks, their size, its inodes.
// An overlay tells its upper folder's filesystem's (its ID it may tell as its own), which tells
// whether a path leads there, and which mounted filesystem it is where only one is of that size.
struct FsNumbers {
  std::uint64_t blocks = 0;
  std::uint64_t block_size = 0;
  std::uint64_t files = 0;
  // The same size: blocks, block size and inodes.
  bool same_size(const FsNumbers& o) const {
    return blocks == o.blocks && block_size == o.block_size && files == o.files;
  }
};
std::optional<FsNumbers> fs_numbers(const std::filesystem::path& path);

// Filesystems that compare every name without case: FAT (vfat, msdos), exFAT and NTFS, by the
// kernel or through FUSE ("fuseblk" is how ntfs-3g and exfat-fuse mount a device).
bool folds_case(std::string_view fs_type);
// Filesystems where a folder may be marked to compare the names in it without case (the
// casefold attribute, `chattr +F`).
bool may_casefold(std::string_view fs_type);
// Whether the folder carries the casefold attribute. Its subfolders inherit it.
bool folder_casefolds(const std::filesystem::path& dir);

}  // namespace kivo::platform

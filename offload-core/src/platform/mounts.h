// The mount table (/proc/self/mountinfo), the static table (/etc/fstab) and path resolution:
// which mounted filesystem holds a path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::platform {

struct MountEntry {
  unsigned major = 0;  // st_dev of the filesystem; major 0 is an anonymous device (tmpfs, NFS…)
  unsigned minor = 0;
  std::string root;  // the folder of the filesystem mounted here ("/" unless bound)
  std::filesystem::path mount_point;  // decoded
  std::string fs_type;                // "ext4", "vfat", "fuse.sshfs", …
  std::string source;                 // decoded: "/dev/sdb1", "//nas/share", "nas:/export", …
  std::string super_options;          // as the kernel wrote them: split at "," before decoding
  std::uint64_t id = 0;  // the mount's ID, as statx (STATX_MNT_ID) tells it of a file on it
};
using MountTable = std::vector<MountEntry>;

// Lines that do not have the mountinfo shape are skipped.
MountTable parse_mountinfo(std::string_view text);
// None when /proc/self/mountinfo cannot be read.
std::optional<MountTable> read_mount_table();
// The kernel escapes space, tab, newline and backslash in mount fields as \040, \011, \012, \134.
std::string decode_octal_escapes(std::string_view field);

// The decoded value of one "key=value" super option ("upperdir" of an overlay); none when the
// mount has no such option.
std::optional<std::string> super_option(const MountEntry& m, std::string_view key);
// The same split at `sep` before decoding, so an escaped `sep` stays inside its part ("lowerdir"
// of an overlay, its folders joined by ":"); empty parts are left out.
std::vector<std::string> super_option_parts(const MountEntry& m, std::string_view key, char sep);

// The mount that holds an absolute, resolved path: the longest mount point that is the path or
// one of its ancestors, compared on whole components. Of several mounts on one point the last
// one wins: it hides the others.
const MountEntry* mount_holding(const MountTable& table, const std::filesystem::path& path);
// The mount of that ID; none when the table does not show it (unmounted since, or a mount of
// another mount namespace).
const MountEntry* mount_by_id(const MountTable& table, std::uint64_t id);

// The names of a path split at "/", empty names and "." left out; views into `p`.
std::vector<std::string_view> path_names(std::string_view p);

// Filesystem kinds, by mountinfo type.
bool is_network_fs(std::string_view fs_type);
// A FUSE filesystem without a block device of its own (not fuseblk).
bool is_virtual_fuse(std::string_view fs_type);
// Any FUSE filesystem: "fuse", "fuseblk" or "fuse.<server>".
bool is_fuse_fs(std::string_view fs_type);
// What a FUSE mount shows, as absolute paths: a view's source folder, an image file or device
// node it serves (bindfs, ntfs-3g on a file), every branch of a pool (mergerfs). Empty when any
// of it cannot be named (a cloud remote, a branch pattern). `fuse_sources_in_table` reads the
// table line alone; `fuse_sources` asks a pool mount for its branches, since its line names them
// by their last component only.
std::vector<std::string> fuse_sources_in_table(const MountEntry& m);
std::vector<std::string> fuse_sources(const MountEntry& m);

struct FstabEntry {
  std::string spec;
  std::filesystem::path mount_point;
  std::string fs_type;
};
// Comments, blank lines, swap and entries without an absolute mount point are left out.
std::vector<FstabEntry> parse_fstab(std::string_view text);
// /etc/fstab; empty when it cannot be read.
std::vector<FstabEntry> read_fstab();

// A path made absolute with its links resolved as far as it exists: the nearest existing
// ancestor is canonicalised and the missing rest appended. None when not even "/" resolves.
std::optional<std::filesystem::path> resolve_path(const std::filesystem::path& p);

// What an open file descriptor names as the kernel tells it (/proc/self/fd): a path from this
// process's root for a file on a mount this process can reach. None without /proc.
std::optional<std::filesystem::path> path_of_handle(int fd);

}  // namespace kivo::platform

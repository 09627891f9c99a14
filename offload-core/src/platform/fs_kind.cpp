/*
 * Tells whether a filesystem is one of the kernel's pseudo filesystems and whether names in it are
 * compared without case. A mount type string is answered from fixed tables alone, while a path or
 * descriptor is put to statfs and the magic number it reports is looked up in a second table.
 * Trouble on the way is not reported as an error: it comes out as no name, no numbers or false.
 * Nothing is kept between calls.
 */
#include "platform/fs_kind.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/fd.h"

namespace kivo::platform {

namespace fs = std::filesystem;

namespace {

// devtmpfs stands here but has no row in the magic table below, so it is found by type string
// only. Keep the size equal to the list: a larger one would leave empty names at the end, and an
// empty type would match them.
constexpr std::array<std::string_view, 25> kPseudoTypes = {
    "proc",    "sysfs",      "devtmpfs",   "devpts",    "cgroup",     "cgroup2",     "debugfs",
    "tracefs", "securityfs", "selinuxfs",  "smackfs",   "apparmorfs", "configfs",    "bpf",
    "pstore",  "efivarfs",   "mqueue",     "hugetlbfs", "fusectl",    "binfmt_misc", "nsfs",
    "resctrl", "binder",     "rpc_pipefs", "nfsd"};

// Magic numbers linux/magic.h does not carry are the kernel's own.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 24> kPseudoMagics = {{
    {PROC_SUPER_MAGIC, "proc"},
    {SYSFS_MAGIC, "sysfs"},
    {DEVPTS_SUPER_MAGIC, "devpts"},
    {CGROUP_SUPER_MAGIC, "cgroup"},
    {CGROUP2_SUPER_MAGIC, "cgroup2"},
    {DEBUGFS_MAGIC, "debugfs"},
    {TRACEFS_MAGIC, "tracefs"},
    {SECURITYFS_MAGIC, "securityfs"},
    {SELINUX_MAGIC, "selinuxfs"},
    {SMACK_MAGIC, "smackfs"},
    {AAFS_MAGIC, "apparmorfs"},
    {0x62656570, "configfs"},
    {BPF_FS_MAGIC, "bpf"},
    {PSTOREFS_MAGIC, "pstore"},
    {EFIVARFS_MAGIC, "efivarfs"},
    {0x19800202, "mqueue"},
    {HUGETLBFS_MAGIC, "hugetlbfs"},
    {0x65735543, "fusectl"},
    {BINFMTFS_MAGIC, "binfmt_misc"},
    {NSFS_MAGIC, "nsfs"},
    {RDTGROUP_SUPER_MAGIC, "resctrl"},
    {BINDERFS_SUPER_MAGIC, "binder"},
    {0x67596969, "rpc_pipefs"},
    {0x6e667364, "nfsd"},
}};

std::optional<std::string> pseudo_name(const struct statfs& st) {
  // The magic is 32 bits; f_type is a signed word that may carry it sign-extended.
  const auto magic = static_cast<std::uint32_t>(st.f_type);
  for (const auto& [m, name] : kPseudoMagics) {
    if (m == magic) return std::string(name);
  }
  return std::nullopt;
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view t) {
  return std::find(names.begin(), names.end(), t) != names.end();
}

}  // namespace

bool is_kernel_pseudo_fs(std::string_view t) { return one_of(kPseudoTypes, t); }

// Climbs until statfs answers: "/proc/no-such/deeper" and "/proc/no-such" fail with ENOENT, then
// "/proc" answers "proc".
std::optional<std::string> kernel_pseudo_fs_at(const fs::path& path) {
  fs::path at = path;
  for (;;) {
    struct statfs st {};
    if (::statfs(at.c_str(), &st) == 0) return pseudo_name(st);
    // Other failures, such as EACCES, end the search, because a folder further up may lie on
    // another filesystem.
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    // The parent of "/" is "/" again, so without this stop the loop would not end. A relative path
    // with no existing part shrinks to "" and ends here too, with none.
    if (!at.has_relative_path()) return std::nullopt;
    at = at.parent_path();
  }
}

std::optional<std::string> kernel_pseudo_fs_of(int fd) {
  struct statfs st {};
  if (::fstatfs(fd, &st) != 0) return std::nullopt;
  return pseudo_name(st);
}

bool on_kernel_pseudo_fs(int fd) { return kernel_pseudo_fs_of(fd).has_value(); }

std::optional<FsNumbers> fs_numbers(const fs::path& path) {
  struct statfs st {};
  if (::statfs(path.c_str(), &st) != 0) return std::nullopt;
  return FsNumbers{static_cast<std::uint64_t>(st.f_blocks), static_cast<std::uint64_t>(st.f_bsize),
                   static_cast<std::uint64_t>(st.f_files)};
}

bool folds_case(std::string_view t) {
  static constexpr std::array<std::string_view, 10> kFolding = {
      "vfat",    "msdos",      "exfat",        "ntfs",         "ntfs3",
      "fuseblk", "fuse.exfat", "fuse.fusefat", "fuse.ntfs-3g", "fuse.lowntfs-3g"};
  return one_of(kFolding, t);
}

bool may_casefold(std::string_view t) {
  static constexpr std::array<std::string_view, 4> kCasefold = {"ext4", "f2fs", "tmpfs",
                                                                "bcachefs"};
  return one_of(kCasefold, t);
}

bool folder_casefolds(const fs::path& dir) {
  // Opened for reading because an O_PATH descriptor takes no ioctl. A folder that cannot be opened
  // counts as not marked.
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return false;
  int flags = 0;
  // A filesystem that does not know this ioctl fails it, which also reads as false.
  return ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
}

}  // namespace kivo::platform

// Which volume holds a path: the mount, what kind of storage it is, and its root.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/block_devices.h"
#include "platform/handle_place.h"
#include "platform/mounts.h"

namespace kivo::volume {

// A snapshot of what the system tells about its mounts, read fresh for each question.
struct SystemView {
  platform::MountTable mounts;
  std::vector<platform::FstabEntry> fstab;
  std::filesystem::path sysfs = "/sys";
  std::filesystem::path disk_links = "/dev/disk";
  bool mounts_known = false;  // the mount table could be read
  // Its mount IDs are those statx tells of a file on the mount (a recorded table's are not).
  bool mount_ids = true;
  // Which file a loop device reads its blocks from, asked of the device itself: its path in
  // sysfs is gone once the file is deleted, and misleads once its mount was detached.
  std::function<std::optional<platform::LoopBacking>(std::string_view disk)> loop_backing =
      platform::loop_backing;
  // The folders, files or devices a FUSE mount shows (a view's source, a pool's branches),
  // asked of the mount itself where its table line does not tell them all.
  std::function<std::vector<std::string>(const platform::MountEntry&)> fuse_sources =
      platform::fuse_sources;
  // Tests and benchmarks use RAM disks and small FUSE file systems as drives: a RAM disk, or a
  // FUSE mount whose storage cannot be named, then counts as a drive of its own, keyed by its
  // mount. Never set for the operator.
  bool mounts_are_drives = false;
  // Whether an overlay's upper folder, as its mount options name it, still leads to the folder
  // it writes into (its path was not left behind by a mount lazily unmounted or moved); and the
  // mount of the filesystem it writes into otherwise, where one of the view shows it. Asked of
  // the running system, where a layer folder that does not exist is not there either; a
  // recorded view takes the paths as they stand.
  std::function<bool(const platform::MountEntry& overlay, const std::filesystem::path& upper)>
      upper_leads_there;
  std::function<const platform::MountEntry*(const platform::MountTable& mounts,
                                            const platform::MountEntry& overlay)>
      upper_file_system;
};
// The running system's view; in test-hook builds, the recorded one when a test named it.
SystemView live_view();

#ifdef KIVO_TEST_HOOKS
// A recorded system that live_view() reads instead of the running one, afresh at every call, so
// a test plugs and pulls a card by rewriting the mount table. None: the running system again.
struct RecordedSystemFiles {
  std::filesystem::path mountinfo;
  std::optional<std::filesystem::path> fstab;
  std::filesystem::path sysfs;
  std::filesystem::path disk_links;
};
void use_recorded_system(std::optional<RecordedSystemFiles> files);
// Every view live_view() answers from now on counts mounts as drives (the test host's and the
// test driver's KIVO_TEST_MOUNTS_ARE_DRIVES=1).
void count_mounts_as_drives(bool on);
#endif

enum class VolumeClass {
  kNone,     // no mount holds the path (the mount table could not be read)
  kBlock,    // a filesystem on a block device
  kNetwork,  // a network share
  kVirtual,  // a FUSE filesystem that is not a share (sync tools, phones, archives)
  kRam,      // tmpfs, ramfs
  kOther,    // pseudo filesystems, overlays
};

struct Located {
  const platform::MountEntry* mount = nullptr;  // points into the view
  VolumeClass cls = VolumeClass::kNone;
  std::filesystem::path root;  // the volume root: the mount point, or a desktop share's folder
  std::string share;           // a share's remote name ("//nas/footage", "nas:/export")
  std::string host;            // a share's host, when its name tells one
  std::optional<platform::DevNumber> dev;
};

// `path` must be absolute and resolved (platform::resolve_path).
Located locate(const SystemView& view, const std::filesystem::path& path);
// The mount a handle's place lies on, by its ID (by its path where the view's IDs are not this
// system's), and that place as a path at or below the mount point. None when the view does not
// show that mount: unmounted since, or one of another mount namespace, whose path the kernel
// gives from that namespace's root.
struct OnMount {
  const platform::MountEntry* mount = nullptr;  // points into the view
  std::filesystem::path path;
};
std::optional<OnMount> on_mount(const SystemView& view, const platform::HandlePlace& place);
// The same for a path on a given mount (`path` at or below its mount point); `at.mount` points
// to `m`.
Located locate_in(const platform::MountEntry& m, const std::filesystem::path& path);

// The kernel's own pseudo filesystem a path lies on ("proc", "sysfs", ...; see
// platform::is_kernel_pseudo_fs), by the mount that holds it once its links are resolved, else
// as the filesystem tells itself. None for a filesystem of a drive, a RAM disk or a share.
std::optional<std::string> kernel_file_system(const SystemView& view,
                                              const std::filesystem::path& path);

// Overlays, loop devices and the storage behind them are followed this many steps, no further.
inline constexpr int kFollowDepth = 4;

// The folder an overlay mount writes every byte into: its upper folder, resolved. None for
// other mounts, for an overlay without one, and for one whose upper folder this view cannot see
// (a container's overlay, set up outside it, shows its upper folder's path on itself).
std::optional<std::filesystem::path> overlay_upper(const SystemView& view,
                                                   const platform::MountEntry& m);
// The mount of the filesystem an overlay writes into where its upper folder's path no longer
// leads there (see SystemView::upper_leads_there): its writes land anywhere on it. None where the
// path still leads there, or the view does not show that filesystem.
const platform::MountEntry* overlay_upper_moved(const SystemView& view,
                                                const platform::MountEntry& m);
// The folders an overlay mount reads from below its upper one, in order, resolved; those this
// view cannot see are left out, as for the upper folder. None for other mounts.
std::vector<std::filesystem::path> overlay_lowers(const SystemView& view,
                                                  const platform::MountEntry& m);

// Whether a host name or address written in a share's source is this machine's loopback
// ("localhost", 127.0.0.0/8, "::1"), by its text alone.
bool loopback_name(std::string_view host);
// The folder a share's source names on its host, for a share this machine serves itself:
// "host:/export" (NFS), "user@host:path" (sshfs, a relative path from that user's home). None
// where the source names no folder (a CIFS share's name).
std::optional<std::filesystem::path> served_folder(const platform::MountEntry& m);

// The folder part of a network mount's source, as its host names it: "/export" of
// "host:/export", "path" of "user@host:path" (relative to that user's home), "/share/sub" of
// "//host/Share/sub" (an SMB share's name in lower case: it is compared without case). None
// where the source has no folder part.
std::optional<std::string> remote_path_of_source(std::string_view fs_type, std::string_view source);

// The host part of a network mount's source: "//host/share" (CIFS), "host:/export" (NFS),
// "user@host:path" (sshfs), "[v6addr]:/export". Empty when it names none.
std::string host_of_source(std::string_view fs_type, std::string_view source);

}  // namespace kivo::volume

// The storage key: which physical storage a path lies on. Two paths with the same key share a
// disk (or a network host).
//   "disk:sdb"            a filesystem on a block device (its whole disks, "+"-joined, for
//                         device-mapper and md volumes: "disk:sda+sdb")
//                         a loop device is keyed as the storage that holds its image file,
//                         an overlay as the storage that holds its upper folder
//                         a FUSE view as the storage of every folder, file or device it shows,
//                         a share this machine serves as the folder it serves
//   "ram:/tmp"            a RAM disk (tmpfs, ramfs): its mount point; lost when the machine stops
//   "unknown:/mnt/cloud"  a FUSE file system, or an overlay, whose storage cannot be named
//   "letter:/mnt/x"       another local filesystem with no block device: its mount point; a RAM
//                         disk and a FUSE or overlay mount of unknown storage too, in a view
//                         that counts mounts as drives (tests)
//   "hostip:10.0.0.5"     a share whose host resolves ("+"-joined addresses, sorted, once each)
//   "host:nas"            a share whose host does not resolve in time
//   "device:0:77"         a held folder on a filesystem no mount of this system's view shows
//   the path's own text in ASCII lower case, when no mount holds it
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/beneath.h"
#include "platform/host.h"
#include "volume/locate.h"

namespace kivo::volume {

// How long a host lookup (or a space probe) may take before its answer is given up.
inline constexpr std::chrono::milliseconds kProbeDeadline{1500};

using Resolver = std::function<std::optional<std::vector<std::string>>(const std::string& host)>;
inline constexpr std::string_view kRamKey = "ram:";
inline constexpr std::string_view kUnknownKey = "unknown:";

// A resolver (the system's by default) on a detached thread, abandoned after `deadline`: a
// dead DNS server must not hold up the caller.
Resolver resolver_within(std::chrono::milliseconds deadline = kProbeDeadline,
                         Resolver base = platform::resolve_host);

std::string host_key(const std::string& host);
std::string host_key(const std::string& host, const Resolver& resolve);

std::string drive_key(const std::filesystem::path& path);
// The key of a resolved, absolute path in a given view of the system.
std::string drive_key_in(const SystemView& view, const std::filesystem::path& path,
                         const Resolver& resolve);

// The key of a held folder: of the mount and device it was held on, whatever its path leads to
// now. "device:" and the device number for a filesystem no mount of the view shows (one of
// another mount namespace that is no block device).
std::string held_drive_key_in(const SystemView& view, const platform::HeldFolder& folder,
                              const Resolver& resolve);

// The folder a share shows at a path, as its host serves it: the host's storage key and the
// folder on the host ("/export/footage/A001"; for an SMB share its name first, in lower case).
// Two destinations with the same host and folder are one folder, however they were mounted.
struct ShareFolder {
  std::string host;
  std::filesystem::path folder;
};
// Of a held folder, by its mount and its place there now. None off shares, and for a share whose
// source names no host.
std::optional<ShareFolder> held_share_folder_in(const SystemView& view,
                                                const platform::HeldFolder& folder,
                                                const Resolver& resolve);
// Whether two share folders are one: the same folder of one host.
bool same_share_folder(const ShareFolder& a, const ShareFolder& b);

// The disks a "disk:" key names; none for a key of another form.
std::vector<std::string> disks_of_key(const std::string& key);

// The addresses a "hostip:" key names; none for a key of another form.
std::vector<std::string> addresses_of_key(const std::string& key);

// Two keys name the same device when they are equal or, both "disk:", share a disk (an LVM or
// md volume on a disk that also holds another destination), or, both "hostip:", share an
// address (one host by its name and by its address).
bool same_storage(const std::string& a, const std::string& b);

// Whether a copy on storage of this key can count as a drive of its own: not one in memory, nor
// one on storage that cannot be named.
bool counts_as_drive(const std::string& key);

// Whether `host` is this machine: a loopback name or address, or a name that resolves to
// loopback addresses only.
bool is_loopback_host(const std::string& host, const Resolver& resolve);

}  // namespace kivo::volume

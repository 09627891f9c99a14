// Free and total space of the volume that holds a path, with or without a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "volume/locate.h"
#include "volume/storage_key.h"

namespace kivo::volume {

// The figure of the nearest existing ancestor's filesystem; none when the path's drive is
// missing (drive_missing), so an unplugged mount point never reports the system disk's space.
std::optional<std::uint64_t> free_bytes_of(const std::filesystem::path& path);
std::optional<std::uint64_t> total_bytes_of(const std::filesystem::path& path);

// The folder whose filesystem answers for `path` in a given view: the path or its nearest
// existing ancestor, never above the mount point of the mount that holds the path (a drive that
// is gone or hangs must not answer with the disk it is mounted on). None when there is none.
std::optional<std::filesystem::path> space_probe_path_in(const SystemView& view,
                                                         const std::filesystem::path& path);

// The same on a detached thread, given up after `deadline`: a sleeping or unplugged drive can
// hang the call for any time, and the caller never waits for it.
std::optional<std::uint64_t> free_space_within(const std::filesystem::path& path,
                                               std::chrono::milliseconds deadline = kProbeDeadline);
std::optional<std::uint64_t> total_space_within(
    const std::filesystem::path& path, std::chrono::milliseconds deadline = kProbeDeadline);

}  // namespace kivo::volume

// Where writes to a path land: the filesystem that takes them and the path inside it. A bind
// mount shows a folder of its filesystem at another place and an overlay writes into its upper
// folder, so two paths whose texts share nothing can still lead into one folder tree.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/block_devices.h"
#include "volume/locate.h"

namespace kivo::volume {

struct Landing {
  platform::DevNumber fs;        // the filesystem, as the mount table numbers it
  std::filesystem::path inside;  // the path from that filesystem's own root
};

// For a path not made yet, its nearest existing folder joined with the rest. None when no
// mount of `view` (live_view()) holds it.
std::optional<Landing> where_writes_land(const SystemView& view, const std::filesystem::path& path);
// The same for a resolved, absolute path in a given view of the system.
std::optional<Landing> where_writes_land_in(const SystemView& view,
                                            const std::filesystem::path& path);

// On one filesystem, and one path is the other or holds it (on whole components).
bool overlapping(const Landing& a, const Landing& b);

}  // namespace kivo::volume

// The per-drive cache of detected cameras that the drive list and camera detection share.
#pragma once

namespace kivo::main {

// Empties the cache, so the next drive list and detection recognise every card afresh.
void clear_camera_cache();

}  // namespace kivo::main

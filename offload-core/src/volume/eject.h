// Ejecting the drive that holds a path, so a card or disk can be pulled safely.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "platform/udisks.h"
#include "volume/locate.h"

namespace kivo::volume {

// Unmounts every filesystem of the drive through udisks2, then ejects its medium or powers
// it off. Refuses the drive that holds the system's root filesystem. Done only when every
// unmount succeeded; whether the medium could then be ejected does not matter.
Status eject_volume(const std::filesystem::path& path, const platform::UdisksBus& bus = {});
// The same against a given mount table and sysfs (tests pass recorded ones).
Status eject_volume_in(const std::filesystem::path& path, const platform::UdisksBus& bus,
                       const SystemView& view);

}  // namespace kivo::volume

// Removal of files that nobody waits for.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/file_system.h"

namespace kivo::platform {

// Removes the files one after the other on a detached thread and returns at once; failures
// are ignored. A removal that hangs on a dead drive holds up nobody.
void delete_in_background(std::shared_ptr<FileSystem> files,
                          std::vector<std::filesystem::path> paths);

}  // namespace kivo::platform

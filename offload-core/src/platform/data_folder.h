// The folder where the program keeps its own files.
#pragma once

#include <filesystem>
#include <optional>

namespace kivo::platform {

// "brenmo-offload" under LOCALAPPDATA when set and not empty, else under XDG_DATA_HOME when
// absolute, else under $HOME/.local/share; nothing when none of them is set (an empty value
// counts as unset, so files never land in the current folder by accident).
std::optional<std::filesystem::path> data_folder();

}  // namespace kivo::platform

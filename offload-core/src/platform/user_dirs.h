// Where per-user application data lives on this system.
#pragma once

#include <filesystem>
#include <optional>

namespace kivo::platform {

// LOCALAPPDATA when set, else XDG_DATA_HOME when absolute, else $HOME/.local/share; none when
// none of them is usable. A variable that is empty or not UTF-8 counts as unset, so the data
// never lands in the current folder. Read afresh on every call.
std::optional<std::filesystem::path> user_data_home();

}  // namespace kivo::platform

// Where per-user application data and the user's own folders live on this system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::platform {

// LOCALAPPDATA when set, else XDG_DATA_HOME when absolute, else $HOME/.local/share; none when
// none of them is usable. A variable that is empty or not UTF-8 counts as unset, so the data
// never lands in the current folder. Read afresh on every call.
std::optional<std::filesystem::path> user_data_home();

// The user's download folder: XDG_DOWNLOAD_DIR of "user-dirs.dirs" in $XDG_CONFIG_HOME (else
// $HOME/.config), else $HOME/Downloads; none when neither is known. Read afresh on every call.
std::optional<std::filesystem::path> download_dir();

// The home folder of a user of this system by name (the password database); of the user this
// process runs as when the name is empty. None when the system does not know it.
std::optional<std::filesystem::path> home_of_user(const std::string& name);

// The folder `key` names in the text of a "user-dirs.dirs" file: a line KEY="VALUE" whose value
// is "$HOME" or "$HOME/..." (home is then needed) or an absolute path, with backslash escapes;
// the last such line counts. Trailing slashes are dropped. None when no line names it.
std::optional<std::filesystem::path> parse_user_dir(
    std::string_view text, std::string_view key, const std::optional<std::filesystem::path>& home);

}  // namespace kivo::platform

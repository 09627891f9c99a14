// The one folder that holds every file the program keeps for itself.
#pragma once

#include <filesystem>
#include <optional>

namespace kivo::settings {

// "brenmo-offload" in the user's data folder, or none when the environment names none. Reads the
// environment on every call and touches no file: each writer creates the folder when it needs it.
std::optional<std::filesystem::path> data_dir();

// Deletes "vudura.key" (a key file of earlier versions) from the data folder, without opening
// it. Every failure is ignored; nothing else is touched and the folder is not created.
void remove_legacy_key_file();

}  // namespace kivo::settings

// The card folder a run fills on every destination: the layout's name when it is free or
// holds this very card's earlier copy in the same mode (the run then resumes into it), else
// the first free variant "<name>_2", "<name>_3", ...
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "card/offload_settings.h"
#include "platform/file_system.h"

namespace kivo::card {

// Above this number the choice gives up testing and takes "<name>_x".
inline constexpr int kMaxCardFolderNumber = 9999;

// `parents` are the folders the card folder goes into, one per usable destination; `claimed`
// the comparison keys of the folders running offloads fill. Reasons not to resume into an
// earlier copy are appended to `notes`, each text once. A folder a run holds is never chosen.
// One that a run cut short before its ".card-id" or its first journal line (nothing in it but
// partial copies, its lock file and the markers' temporary files) is taken by the card its lock
// file names (by `identity`, or by `fingerprint` for a card without one), and by any card when
// the lock file names none and no partial copy is there. A folder whose ".session" is missing
// is in the mode its lock file names (recorded_contents), so a run cut before its ".session" is
// continued by its card in that mode. An earlier folder of this card that the choice passes over
// is cleared of what a killed run left in it (clear_killed_run_leftovers), through `files`.
std::string choose_card_folder(const std::vector<std::filesystem::path>& parents,
                               const std::string& base, std::optional<std::uint64_t> identity,
                               const std::filesystem::path& card_root, Contents mode,
                               const std::vector<std::string>& claimed,
                               std::vector<std::string>& notes,
                               const std::optional<std::string>& fingerprint,
                               platform::FileSystem& files);

// The comparison key of a folder: its parent canonicalised (links resolved) when it exists,
// separators as "/", no trailing "/", lower case.
std::string folder_key(const std::filesystem::path& path);

// The card folder below the destination root, as the layout renders it for the settings.
std::string render_card_folder(const OffloadSettings& settings);
// The session folder below the destination root (empty when the layout has none).
std::filesystem::path render_session_folder(const OffloadSettings& settings);

}  // namespace kivo::card

// The proof a destination holds of its copy, in the card folder's "_verification".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "card/offload_settings.h"
#include "card/session_markers.h"
#include "clips/copy_plan.h"
#include "journal/journal.h"
#include "platform/file_system.h"
#include "proof/file_record.h"

namespace kivo::card {

// Every file a run writes (whole, or its journal line by line) or removes in "_verification",
// its lock file aside.
inline constexpr std::string_view kRunFileNames[] = {
    "manifest.mhl", "checksums.csv", "offload-log.txt", "paths.tsv",
    kCardIdName,    kSessionName,    kCompleteName,     journal::kJournalName};

// The folder, ".card-id" and ".session" (when the identity is known; best effort),
// "manifest.mhl" of the records verified on this destination, and "paths.tsv" for a
// media-only copy. Answers the first required file's error.
Status write_proof_files(const std::filesystem::path& verification_dir,
                         std::optional<std::uint64_t> card_identity,
                         const OffloadSettings& settings,
                         const std::vector<proof::FileRecord>& records, std::size_t destination,
                         const clips::CopyPlan* plan, platform::FileSystem& fs);

// Removes the temporary files our writers leave beside the proof files and markers when a run
// is killed while it puts one in place; nothing else is touched.
void clear_proof_temps(const std::filesystem::path& verification_dir, platform::FileSystem& fs);

}  // namespace kivo::card

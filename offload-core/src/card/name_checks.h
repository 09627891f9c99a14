// Checks that the operator's naming fields give a card folder that is safe to create on any
// destination and lands inside the destination chosen; and the plain words for a failed copy.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "card/offload_settings.h"
#include "offload/copy_engine.h"

namespace kivo::card {

// Longest name part, in bytes of UTF-8.
inline constexpr std::size_t kMaxNamePartBytes = 120;

// None when `value` may be a folder name; else the message, which begins with `name`
// ("client", "project", "label", "camera", "card" or "folder").
std::optional<std::string> validate_name_part(std::string_view name, std::string_view value);

// None when every naming field, the date and the layout pass and the layout gives this card a
// folder whose every level passes as a "folder" name; else the first message.
std::optional<std::string> validate_session_fields(const OffloadSettings& settings);

// A card path the journal, "paths.tsv" and the manifest can carry: valid UTF-8 that XML takes,
// without control characters.
bool recordable(const std::filesystem::path& rel);

// Success when the card folder lies strictly inside the root; else an invalid-input error
// that tells the operator nothing was written.
Status ensure_within_root(const std::filesystem::path& root,
                          const std::filesystem::path& card_folder);

struct FailureExplanation {
  std::string headline;      // "were cut short": what the failed files did
  std::string explanation;   // the likely cause
  std::string headline_one;  // "was cut short": the same of one file
};
// A destination's first failure in words for the operator.
FailureExplanation failure_explanation(offload::CopyFailure failure);
// A copy the destination had no room for: no free space, no free inode, or a quota.
FailureExplanation drive_full_explanation();
// A copy gone from its destination before it could be read back: its folder was moved away.
FailureExplanation moved_explanation();

}  // namespace kivo::card

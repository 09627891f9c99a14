// The markers in a card folder's "_verification" folder that tell later runs whose copy this
// is (".card-id": the card's volume serial in decimal) and how it was filed (".session": the
// naming fields, the layout and the contents mode, one "key=value" line each).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "card/offload_settings.h"
#include "platform/file_system.h"

namespace kivo::card {

inline constexpr std::string_view kVerificationDir = "_verification";
inline constexpr std::string_view kCardIdName = ".card-id";
inline constexpr std::string_view kSessionName = ".session";
inline constexpr std::string_view kCompleteName = ".complete";
// Markers are a few bytes; anything bigger is not one of ours.
inline constexpr std::size_t kMaxMarkerBytes = 64 * 1024;

std::string session_file_text(const OffloadSettings& settings);

// Whole-file writes (temporary file, flush, rename) into the verification folder.
Status write_card_id(const std::filesystem::path& verification_dir, std::uint64_t identity,
                     platform::FileSystem& fs);
Status write_session_file(const std::filesystem::path& verification_dir,
                          const OffloadSettings& settings, platform::FileSystem& fs);

// None when the file is missing, unreadable, too big, not UTF-8 or not a decimal number.
std::optional<std::uint64_t> read_card_id(const std::filesystem::path& card_folder);
// The recorded session; when ".session" is missing or unusable, the one the folder path below
// `dest_root` tells ([client/]date[_project]/camera/card[_N]).
std::optional<CardSession> read_session_file(const std::filesystem::path& dest_root,
                                             const std::filesystem::path& card_folder);
// The recorded contents mode as written ("full", "media", an old "clips"), lower-cased: the
// ".session"'s (a ".session" without one records "full"); without a readable ".session", the
// mode the folder's lock file names (a run cut before its ".session" was in place, or one of a
// card without a serial, which writes none). None when neither tells.
std::optional<std::string> recorded_contents(const std::filesystem::path& card_folder);
// The same, "full" when nothing is recorded.
std::string read_session_contents(const std::filesystem::path& card_folder);

// YYYY-MM-DD with a month 1-12 and a day 1-31 (not checked against the month).
bool parse_date(std::string_view text);

}  // namespace kivo::card

// What kind of file a card file is, judged by its name, and whether a card holds any footage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace kivo::clips {

enum class MediaKind : std::uint8_t { Video, Photo, Audio, Other };

enum class MediaPresence : std::uint8_t {
  Absent,       // the walk finished and met no media file
  Present,      // a media file was met
  Undetermined  // the top folder could not be listed, or the entry budget ran out
};

// By the extension of a file name (never a whole path: a dot in a folder name must not count).
MediaKind media_kind(std::string_view name);
bool is_media_file(std::string_view name);

// A depth-first walk that stops at the first media file; dot-names are passed over, links are
// judged by name, never entered. Every entry read counts against the budget.
MediaPresence card_has_media(const std::filesystem::path& root, std::uint64_t budget);

}  // namespace kivo::clips

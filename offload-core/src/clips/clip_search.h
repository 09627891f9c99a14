// Cards whose clips are not single files (P2 and XF, RED, AVCHD, Blackmagic) must be copied
// whole. Each search lists a few fixed folders one level deep and answers the first clip it
// meets, as a path relative to the card root ("/" between folders).
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::clips {

// The first file, in name order, of `folder` (relative to the card root) whose extension is
// one of `extensions` (compared without regard to ASCII case).
std::optional<std::string> find_file_with_extension(
    const std::filesystem::path& root, const std::filesystem::path& folder,
    std::initializer_list<std::string_view> extensions);

std::optional<std::string> find_p2_xf_clip(const std::filesystem::path& root);
std::optional<std::string> find_red_clip(const std::filesystem::path& root);
std::optional<std::string> find_avchd_clip(const std::filesystem::path& root);
// A clip, or the card's proxy folder as "Proxy/".
std::optional<std::string> find_braw_clip(const std::filesystem::path& root);

// Why a media-only copy of this card is refused; nothing in full mode.
std::optional<std::string> kept_structure_reason(const std::filesystem::path& root,
                                                 bool media_mode);

}  // namespace kivo::clips

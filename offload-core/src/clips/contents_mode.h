// The two ways of copying a card, as settings, requests and ".session" files spell them:
// "full" (the whole card) or "media" (just the footage; older records say "clips").
#pragma once

#include <string>
#include <string_view>

namespace kivo::clips {

bool is_media_contents(std::string_view mode);
// "full structure", "clips & photos" or "media only".
std::string contents_mode_name(std::string_view mode);

}  // namespace kivo::clips

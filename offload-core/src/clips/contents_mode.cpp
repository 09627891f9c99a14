/*
 * Reads a mode word, trimmed and in any ASCII letter case; whatever is neither "media" nor
 * "clips", even empty text, means full structure.
 */
#include "clips/contents_mode.h"

#include "base/text.h"

namespace kivo::clips {

bool is_media_contents(std::string_view mode) {
  std::string_view t = trim(mode);
  return iequals_ascii(t, "media") || iequals_ascii(t, "clips");
}

std::string contents_mode_name(std::string_view mode) {
  const std::string t = ascii_lower(trim(mode));
  if (t == "media") return "media only";
  if (t == "clips") return "clips & photos";
  return "full structure";
}

}  // namespace kivo::clips

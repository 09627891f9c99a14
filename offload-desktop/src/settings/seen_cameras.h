// "seen-cameras.tsv" in the data folder: one line per camera model ever recognised.
#pragma once

#include <string_view>

namespace kivo::settings {

// Appends "identity TAB label TAB seconds-since-1970" for a camera not yet listed (identities
// compared trimmed). Every failure is silent.
void note_seen_camera(std::string_view identity, std::string_view label);

}  // namespace kivo::settings

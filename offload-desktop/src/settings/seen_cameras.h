// "seen-cameras.tsv" in the data folder: one line per camera model ever recognised.
#pragma once

#include <string_view>

namespace kivo::settings {

// Appends "identity TAB label TAB seconds-since-1970" for a camera not yet listed (identities
// compared trimmed). A tab or line break in the label becomes a blank, so the label stays one
// field; an identity holding one is not recorded. Every failure is silent.
void note_seen_camera(std::string_view identity, std::string_view label);

}  // namespace kivo::settings

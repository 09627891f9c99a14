// Finding a camera maker or model in an arbitrary byte buffer, and the text rules the
// metadata readers share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "exif/media_meta.h"

namespace kivo::media {

inline constexpr std::string_view kModelAttributeKey = "modelName=\"";
inline constexpr std::string_view kMakerAttributeKey = "manufacturer=\"";

// The bytes up to the first 0, decoded (invalid sequences replaced) and trimmed; only a text of
// 1 to 96 bytes with no byte below 0x20.
std::optional<std::string> clean_meta_text(std::string_view bytes);
// The value after the first occurrence of key up to the next double quote, cleaned, at most
// 64 bytes.
std::optional<std::string> attribute_value(std::string_view bytes, std::string_view key);
// The first non-empty printable run (at most 40 bytes) after an occurrence of word.
std::optional<std::string> text_after_word(std::string_view bytes, std::string_view word);
// Looks through the bytes as they are, then as big-endian 16-bit text, for known patterns.
exif::MediaMeta scan_model_string(std::string_view bytes);

}  // namespace kivo::media

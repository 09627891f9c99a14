// The Make and Model tags of a TIFF structure's first directory.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "exif/media_meta.h"

namespace kivo::exif {

// Offset of a TIFF header: at the start of the buffer (TIFF, RW2) or in a JPEG's Exif segment.
std::optional<std::size_t> find_tiff_header(std::string_view bytes);
// Tags 271 (maker) and 272 (model) of the first directory; fields may both be empty.
MediaMeta read_ifd_make_model(std::string_view bytes, std::size_t tiff);

}  // namespace kivo::exif

// The camera maker and model of a still image or raw photo.
#pragma once

#include <filesystem>
#include <optional>

#include "exif/byte_source.h"
#include "exif/media_meta.h"

namespace kivo::exif {

// Make and Model of the first TIFF directory: in a JPEG's Exif segment, at the start of a
// TIFF-based raw file, in a RAF's embedded JPEG, or in a CR3's Canon metadata box. Nothing
// when the file cannot be read or names neither.
std::optional<MediaMeta> read_exif_model(const std::filesystem::path& path);
std::optional<MediaMeta> read_exif_model(ByteSource& src);

}  // namespace kivo::exif

// The camera maker and model recorded in a video clip: the boxes of an MP4/MOV-style file, or
// a scan of the start of any other clip (MXF, RED, ARRI, Blackmagic RAW...).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "exif/byte_source.h"
#include "exif/media_meta.h"

namespace kivo::media {

std::optional<exif::MediaMeta> read_clip_metadata(const std::filesystem::path& path);
std::optional<exif::MediaMeta> read_clip_metadata(exif::ByteSource& src);
// A scan of the first 2 MiB, for files that are not box-structured.
std::optional<exif::MediaMeta> read_mxf_model(exif::ByteSource& src);

// Readers of one box payload; both fields may come back empty.
exif::MediaMeta read_moov(std::string_view bytes);
exif::MediaMeta read_mp4_meta(std::string_view bytes);
exif::MediaMeta read_udta(std::string_view bytes);
exif::MediaMeta read_uuid_box(std::string_view bytes);

}  // namespace kivo::media

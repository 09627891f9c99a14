/*
 * Finds the camera maker and model by recognising the container from its first bytes and then
 * locating a TIFF structure within it. RAF files lead to an embedded JPEG, CR3 files through their
 * moov box to a CMT1 payload, and everything else is searched from its start. All three routes end
 * in from_tiff, and any failed read or implausible size on the way gives no answer.
 */
#include "exif/exif_reader.h"

#include <string>
#include <string_view>

#include "exif/boxes.h"
#include "exif/tiff.h"

namespace kivo::exif {

namespace {

constexpr std::size_t kSniff = 16;
constexpr std::size_t kImageRead = 64 * 1024;
constexpr std::size_t kRafHeader = 92;
constexpr std::uint32_t kMaxRafJpeg = 16 * 1024 * 1024;
constexpr std::uint64_t kMaxCr3Moov = 4 * 1024 * 1024;

std::optional<MediaMeta> from_tiff(std::string_view bytes) {
  auto t = find_tiff_header(bytes);
  if (!t) return std::nullopt;
  MediaMeta meta = read_ifd_make_model(bytes, *t);
  if (meta.empty()) return std::nullopt;
  return meta;
}

std::optional<MediaMeta> read_raf(ByteSource& src) {
  auto header = read_exact(src, 0, kRafHeader);
  if (!header) return std::nullopt;
  // The last eight bytes of the 92-byte header: position at 84, length at 88, both big-endian.
  std::uint32_t offset = be32(*header, 84), length = be32(*header, 88);
  if (offset == 0 || length == 0 || length > kMaxRafJpeg) return std::nullopt;
  // Only the first 64 KiB of the preview are fetched, however long it claims to be.
  auto jpeg = read_up_to(src, offset, std::min<std::size_t>(length, kImageRead));
  if (!jpeg) return std::nullopt;
  return from_tiff(*jpeg);
}

// The first "CMT1" box inside a Canon metadata box of the first "moov".
std::optional<MediaMeta> read_cr3_moov(std::string_view moov) {
  for (const BoxEntry& box : child_boxes(moov)) {
    if (box.type != fourcc("uuid")) continue;
    std::string_view payload = box.payload_of(moov);
    if (!is_canon_uuid_payload(payload)) continue;
    // Child offsets count from here, after the 16 identifying bytes, so payload_of below must be
    // given inner and not payload.
    std::string_view inner = payload.substr(kCanonUuid.size());
    for (const BoxEntry& child : child_boxes(inner)) {
      if (child.type == fourcc("CMT1")) return from_tiff(child.payload_of(inner));
    }
  }
  return std::nullopt;
}

std::optional<MediaMeta> read_cr3(ByteSource& src) {
  const std::uint64_t size = src.size();
  if (size < 8) return std::nullopt;
  std::uint64_t at = 0;
  while (true) {
    auto head = read_exact(src, at, 8);
    if (!head) return std::nullopt;
    std::uint64_t box = be32(*head, 0), header = 8;
    if (box == 1) {
      auto large = read_exact(src, at + 8, 8);
      if (!large) return std::nullopt;
      box = be64(*large, 0);
      header = 16;
    } else if (box == 0) {
      box = size - at;
    }
    // A size below its own header is malformed; it would also make box - header wrap below.
    if (box < header) return std::nullopt;
    if (be32(*head, 4) == fourcc("moov")) {
      // A moov above 4 MiB is read only up to that limit; child_boxes then drops a box that the
      // cut runs through.
      std::uint64_t len = std::min(box - header, kMaxCr3Moov);
      auto moov = read_exact(src, at + header, static_cast<std::size_t>(len));
      if (!moov) return std::nullopt;
      return read_cr3_moov(*moov);
    }
    // Guards the addition below, since a 64-bit box size comes straight from the file.
    if (box > UINT64_MAX - at) return std::nullopt;
    at += box;
    if (at > size || size - at < 8) return std::nullopt;
  }
}

}  // namespace

std::optional<MediaMeta> read_exif_model(ByteSource& src) {
  auto sniff = read_up_to(src, 0, kSniff);
  // Twelve bytes cover the type and brand compared below, and keep substr(8, 4) within range.
  if (!sniff || sniff->size() < 12) return std::nullopt;
  std::string_view head = *sniff;
  if (head.substr(0, 15) == "FUJIFILMCCD-RAW") return read_raf(src);
  if (head.substr(4, 4) == "ftyp" && head.substr(8, 4) == "crx ") return read_cr3(src);
  auto image = read_up_to(src, 0, kImageRead);
  if (!image) return std::nullopt;
  return from_tiff(*image);
}

std::optional<MediaMeta> read_exif_model(const std::filesystem::path& path) {
  auto src = open_file_source(path);
  if (!src) return std::nullopt;
  return read_exif_model(*src);
}

}  // namespace kivo::exif

/*
 * Finds the camera maker and model of a clip. read_clip_metadata looks for "ftyp" at offset 4;
 * without it the start of the file is scanned for known words. Otherwise the top-level boxes are
 * walked in file order and the payloads of four box types go to their readers, which call one
 * another for nested boxes. Results are merged into one MediaMeta, and the walk ends as soon as a
 * model is known. If none turns up, the payloads read so far are scanned as plain text.
 */
#include "media/clip_meta.h"

#include <string>
#include <vector>

#include "base/text.h"
#include "exif/boxes.h"
#include "exif/tiff.h"
#include "media/model_scan.h"

namespace kivo::media {

namespace {

using exif::be16;
using exif::be32;
using exif::be64;
using exif::BoxEntry;
using exif::child_boxes;
using exif::fourcc;

constexpr std::size_t kSniff = 16;
constexpr std::size_t kMaxTopBoxes = 64;
// A longer payload is read up to this size, so a reader can be handed a box whose last child is
// cut off.
constexpr std::uint64_t kMaxBoxRead = 8 * 1024 * 1024;
// Bounds both the read of a file without boxes and the text gathered from the boxes of one clip.
constexpr std::size_t kMaxScan = 2 * 1024 * 1024;
constexpr std::uint32_t kMaxKeys = 256;

// payload is an offset from the start of the source and length excludes the header. The length is
// what the file claims and may run past its end.
struct TopBox {
  std::uint64_t payload;
  std::uint32_t type;
  std::uint64_t length;
};

std::vector<TopBox> top_level_boxes(exif::ByteSource& src) {
  std::vector<TopBox> out;
  const std::uint64_t size = src.size();
  std::uint64_t at = 0;
  // The size >= 8 test comes first because size - 8 would wrap on a shorter source.
  while (size >= 8 && at <= size - 8 && out.size() < kMaxTopBoxes) {
    auto head = exif::read_exact(src, at, 8);
    if (!head) break;
    // A size of 1 means that a 64-bit size follows, and 0 means up to the end of the source. A
    // 64-bit size of 100 gives a payload at at + 16 with a length of 84.
    std::uint64_t box = be32(*head, 0), header = 8;
    if (box == 1) {
      auto large = exif::read_exact(src, at + 8, 8);
      if (!large) break;
      box = be64(*large, 0);
      header = 16;
    } else if (box == 0) {
      box = size - at;
    }
    // A size below the header would make box - header wrap, and a tiny one could hold the walk in
    // place.
    if (box < header) break;
    out.push_back({at + header, be32(*head, 4), box - header});
    if (box > UINT64_MAX - at) break;
    at += box;
  }
  return out;
}

// The "keys" table of QuickTime metadata: namespace + "." + name per entry.
std::vector<std::string> read_keys(std::string_view payload) {
  std::vector<std::string> keys;
  if (payload.size() < 8) return keys;
  // The claimed count is only an upper limit; the loop also ends when the payload runs out.
  std::uint32_t count = std::min(be32(payload, 4), kMaxKeys);
  std::size_t at = 8;
  while (keys.size() < count && payload.size() - at >= 8) {
    std::uint32_t size = be32(payload, at);
    // The size includes its own eight bytes of header, so 12 bytes holding "mdta" and "make" give
    // "mdta.make". Checking it against the remainder keeps at within the payload, so the
    // subtraction in the loop condition cannot wrap.
    if (size < 8 || size > payload.size() - at) break;
    keys.push_back(lossy_utf8(payload.substr(at + 4, 4)) + "." +
                   lossy_utf8(payload.substr(at + 8, size - 8)));
    at += size;
  }
  return keys;
}

// In this list the type field of an item is a number, the 1-based position of its key in the
// table, so type 2 uses keys[1]. Types 0 and beyond the table are skipped.
exif::MediaMeta read_item_list(std::string_view list, const std::vector<std::string>& keys) {
  exif::MediaMeta meta;
  for (const BoxEntry& item : child_boxes(list)) {
    if (item.type == 0 || item.type > keys.size()) continue;
    std::string key = ascii_lower(keys[item.type - 1]);
    bool maker = key.ends_with("quicktime.make") || key == "mdta.make";
    bool model = key.ends_with("quicktime.model") || key == "mdta.model";
    if (!maker && !model) continue;
    std::optional<std::string>& field = maker ? meta.maker : meta.model;
    std::string_view item_payload = item.payload_of(list);
    for (const BoxEntry& data : child_boxes(item_payload)) {
      // The first readable value wins. A data box whose text is rejected leaves the field empty,
      // and the next one is tried.
      if (field) break;
      if (data.type != fourcc("data")) continue;
      std::string_view value = data.payload_of(item_payload);
      // The text starts after eight bytes of type and locale; a payload of eight bytes or fewer
      // has no text.
      if (value.size() > 8) field = clean_meta_text(value.substr(8));
    }
  }
  return meta;
}

// The prefix must match a row exactly. An unknown one gives "GoPro" as the model, so such a clip
// still gets a name.
std::string_view gopro_model(std::string_view firmware_prefix) {
  struct Row {
    std::string_view prefix, model;
  };
  static constexpr Row kTable[] = {
      {"HD3", "HERO3"},  {"HD4", "HERO4"},  {"HD5", "HERO5"},  {"HD6", "HERO6"}, {"HD7", "HERO7"},
      {"H18", "Fusion"}, {"HD8", "HERO8"},  {"H19", "MAX"},    {"HD9", "HERO9"}, {"H21", "HERO10"},
      {"H22", "HERO11"}, {"H23", "HERO12"}, {"H24", "HERO13"}, {"HX", "HERO+"},
  };
  for (const Row& r : kTable) {
    if (r.prefix == firmware_prefix) return r.model;
  }
  return "GoPro";
}

// Nikon's tag boxes: tag 1 the maker, tag 2 the model, both ASCII.
exif::MediaMeta read_nikon_tags(std::string_view ncdt) {
  // Bytes per value for tag types 1 to 13, indexed by type - 1: type 3 with a count of 5 takes 2 *
  // 5 = 10 bytes.
  static constexpr std::uint64_t kTypeSize[] = {1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  exif::MediaMeta meta;
  for (const BoxEntry& box : child_boxes(ncdt)) {
    if (box.type != fourcc("NCTG")) continue;
    std::string_view tags = box.payload_of(ncdt);
    std::uint64_t at = 0;
    while (at < tags.size()) {
      if (tags.size() - at < 10) return meta;
      std::uint32_t tag = be32(tags, at);
      std::uint16_t type = be16(tags, at + 4);
      // Held in 64 bits so that the largest 32-bit count times 8 does not wrap and slip past the
      // length check.
      std::uint64_t count = be32(tags, at + 6);
      if (type < 1 || type > 13) return meta;
      std::uint64_t len = count * kTypeSize[type - 1];
      at += 10;
      // A broken tag ends the walk, as the start of the next one is unknown; what was found before
      // it is kept.
      if (len > tags.size() - at) return meta;
      if (type == 2 && (tag == 1 || tag == 2)) {
        (tag == 1 ? meta.maker : meta.model) = clean_meta_text(tags.substr(at, len));
      }
      at += len;
      if (meta.maker && meta.model) return meta;
    }
  }
  return meta;
}

// QuickTime user-data text: a 16-bit length and a language code before the text.
std::optional<std::string> user_data_text(std::string_view payload) {
  if (payload.size() > 3) {
    std::uint16_t len = be16(payload, 0);
    // A length that is zero or does not fit means there is no prefix, and the whole payload is the
    // text. "Nikon" read this way claims 0x4E69 = 20073 bytes, far more than its 5.
    if (len != 0 && len + 4u <= payload.size()) return clean_meta_text(payload.substr(4, len));
  }
  return clean_meta_text(payload);
}

exif::MediaMeta canon_box_meta(std::string_view payload) {
  auto t = exif::find_tiff_header(payload);
  return t ? exif::read_ifd_make_model(payload, *t) : exif::MediaMeta{};
}

}  // namespace

exif::MediaMeta read_mp4_meta(std::string_view bytes) {
  // The box comes in two forms, with and without four bytes of version and flags before its
  // children. Offset 4 is tried first, and 0 when that yields nothing.
  for (std::size_t start : {4, 0}) {
    if (start >= bytes.size()) continue;
    std::string_view body = bytes.substr(start);
    // Both boxes are collected before either is read, so their order does not matter. The last of
    // a repeated box is used.
    std::optional<BoxEntry> list, keys;
    for (const BoxEntry& box : child_boxes(body)) {
      if (box.type == fourcc("ilst")) list = box;
      if (box.type == fourcc("keys")) keys = box;
    }
    if (!list || !keys) continue;
    std::vector<std::string> table = read_keys(keys->payload_of(body));
    if (table.empty()) continue;
    exif::MediaMeta meta = read_item_list(list->payload_of(body), table);
    if (!meta.empty()) return meta;
  }
  return {};
}

// Visits the children in order until one gives a model. A readable FIRM box decides at once; the
// other kinds can add a maker first and a model later.
exif::MediaMeta read_udta(std::string_view bytes) {
  exif::MediaMeta meta;
  for (const BoxEntry& box : child_boxes(bytes)) {
    if (meta.model) break;
    std::string_view payload = box.payload_of(bytes);
    if (box.type == fourcc("FIRM")) {
      if (auto text = clean_meta_text(payload)) {
        // A view into text, which lives until the end of this if block; the model is copied into
        // its own string before that. Without a dot the whole text is the prefix.
        std::string_view firmware = *text;
        meta.model = std::string(gopro_model(trim(firmware.substr(0, firmware.find('.')))));
        if (!meta.maker) meta.maker = "GoPro";
        return meta;
      }
    } else if (box.type == fourcc("NCDT")) {
      exif::MediaMeta nikon = read_nikon_tags(payload);
      if (!meta.maker) meta.maker = nikon.maker;
      if (nikon.model) meta.model = nikon.model;
    } else if (box.type == fourcc("meta")) {
      exif::merge_meta(meta, read_mp4_meta(payload));
    } else if (box.type == fourcc("\xA9mod")) {
      if (auto text = user_data_text(payload)) meta.model = text;
    } else if (box.type == fourcc("\xA9mak")) {
      if (!meta.maker) meta.maker = user_data_text(payload);
    }
  }
  // When no known box gave a model, the raw payload is searched, since some cameras write plain
  // text here.
  if (!meta.model) exif::merge_meta(meta, scan_model_string(bytes));
  return meta;
}

exif::MediaMeta read_uuid_box(std::string_view bytes) {
  if (exif::is_canon_uuid_payload(bytes)) {
    std::string_view inner = bytes.substr(exif::kCanonUuid.size());
    for (const BoxEntry& box : child_boxes(inner)) {
      std::string_view payload = box.payload_of(inner);
      if (box.type == fourcc("CMT1")) {
        exif::MediaMeta meta = canon_box_meta(payload);
        // A block without a model is passed over, so a later CMT1 or CNTH box can still supply
        // one.
        if (meta.model) return meta;
      } else if (box.type == fourcc("CNTH")) {
        for (const BoxEntry& child : child_boxes(payload)) {
          if (child.type != fourcc("CNDA")) continue;
          exif::MediaMeta meta = canon_box_meta(child.payload_of(payload));
          if (meta.model) return meta;
        }
      }
    }
    return exif::MediaMeta{"Canon", std::nullopt};
  }
  exif::MediaMeta meta;
  meta.model = attribute_value(bytes, kModelAttributeKey);
  // The maker is looked up only beside a model, so a lone maker attribute gives an empty result.
  if (meta.model) meta.maker = attribute_value(bytes, kMakerAttributeKey);
  return meta;
}

exif::MediaMeta read_moov(std::string_view bytes) {
  exif::MediaMeta meta;
  for (const BoxEntry& box : child_boxes(bytes)) {
    std::string_view payload = box.payload_of(bytes);
    if (box.type == fourcc("trak")) {
      for (const BoxEntry& child : child_boxes(payload)) {
        if (child.type == fourcc("meta")) {
          exif::merge_meta(meta, read_mp4_meta(child.payload_of(payload)));
        } else if (child.type == fourcc("udta")) {
          exif::merge_meta(meta, read_udta(child.payload_of(payload)));
        }
      }
    } else if (box.type == fourcc("udta")) {
      exif::merge_meta(meta, read_udta(payload));
    } else if (box.type == fourcc("uuid")) {
      exif::merge_meta(meta, read_uuid_box(payload));
    } else if (box.type == fourcc("meta")) {
      exif::merge_meta(meta, read_mp4_meta(payload));
    }
    // Tested after a whole child of moov, so every meta and udta box in a track is merged before
    // the walk can stop.
    if (meta.model) break;
  }
  return meta;
}

std::optional<exif::MediaMeta> read_mxf_model(exif::ByteSource& src) {
  auto head = exif::read_up_to(src, 0, kMaxScan);
  if (!head) return std::nullopt;
  exif::MediaMeta meta = scan_model_string(*head);
  if (meta.empty()) return std::nullopt;
  return meta;
}

std::optional<exif::MediaMeta> read_clip_metadata(exif::ByteSource& src) {
  auto sniff = exif::read_up_to(src, 0, kSniff);
  if (!sniff || sniff->size() < 12) return std::nullopt;
  if (sniff->substr(4, 4) != "ftyp") return read_mxf_model(src);
  exif::MediaMeta meta;
  std::string scan;
  for (const TopBox& box : top_level_boxes(src)) {
    // Stays null for box types with no reader, such as the media data, which are then skipped
    // without being read.
    exif::MediaMeta (*reader)(std::string_view) = nullptr;
    if (box.type == fourcc("meta")) reader = read_mp4_meta;
    if (box.type == fourcc("moov")) reader = read_moov;
    if (box.type == fourcc("udta")) reader = read_udta;
    if (box.type == fourcc("uuid")) reader = read_uuid_box;
    if (!reader) continue;
    auto payload = exif::read_exact(src, box.payload,
                                    static_cast<std::size_t>(std::min(box.length, kMaxBoxRead)));
    // A box that claims more than the file holds fails the exact read; the walk goes on with what
    // other boxes gave.
    if (!payload) continue;
    exif::merge_meta(meta, reader(*payload));
    if (meta.model) return meta;
    // scan never grows beyond kMaxScan, so the subtraction cannot wrap. With 1.5 MiB gathered, a
    // payload of 1 MiB adds its first 0.5 MiB.
    scan.append(payload->substr(0, kMaxScan - scan.size()));
  }
  exif::merge_meta(meta, scan_model_string(scan));
  if (meta.empty()) return std::nullopt;
  return meta;
}

std::optional<exif::MediaMeta> read_clip_metadata(const std::filesystem::path& path) {
  auto src = exif::open_file_source(path);
  if (!src) return std::nullopt;
  return read_clip_metadata(*src);
}

}  // namespace kivo::media

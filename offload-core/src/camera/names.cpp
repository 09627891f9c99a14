/*
 * Turns maker and model text into labels, and finds a maker or model from folder names, file
 * extensions or XML. The label builders share one path: trim, drop the maker's prefixes, rewrite
 * parts of the name, remove white space, then map what is left to ASCII letters, digits and
 * dashes. The XML readers get their text from read_xml_text, which charges each file to an
 * optional budget, and then search it as plain text without a parser. model_from_clip_xml carries
 * one budget through all its files, so a whole search is bounded.
 */
#include "camera/names.h"

#include <locale.h>

#include <algorithm>
#include <array>
#include <cwctype>
#include <vector>

#include "base/text.h"
#include "camera/guess.h"
#include "exif/byte_source.h"

namespace kivo::camera {

namespace fs = std::filesystem;

namespace {

// Plain range checks keep the locale out of it, and the bytes of multi-byte characters do not
// pass.
bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// UTF-8 continuation bytes have the form 10xxxxxx; the mask keeps those top two bits.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string_view drop_prefix(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix) ? s.substr(prefix.size()) : s;
}

// The code point that starts at s[i] (s is valid UTF-8); *len gets its byte count.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t* len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // The lead byte tells the length. For C3 A9, n is 2, the lead gives 3, and 3 << 6 | 0x29 is
  // U+00E9.
  std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  // A sequence cut short by the end counts as one byte, so nothing past s is read.
  if (i + n > s.size()) n = 1;
  char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  for (std::size_t k = 1; k < n; ++k) cp = cp << 6 | (b(i + k) & 0x3F);
  *len = n;
  return cp;
}

bool is_unicode_lower(char32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z';
  // Made once and kept for the life of the process. If the locale cannot be had, no character
  // beyond ASCII counts as lower case.
  static const locale_t kUtf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return kUtf8 && iswlower_l(static_cast<wint_t>(cp), kUtf8);
}

}  // namespace

std::string collect_mapped_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (is_ascii_alnum(c)) {
      out += c;
    } else if (!is_continuation(c)) {
      out += '-';  // one dash per character, however many bytes it takes
    }
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view pattern,
                        std::string_view replacement) {
  // An empty pattern matches without moving forward, so the loop below would never end.
  if (pattern.empty()) return std::string(text);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(pattern); at != std::string_view::npos;
       at = text.find(pattern, from)) {
    out.append(text.substr(from, at - from));
    out.append(replacement);
    // The search goes on behind the match in the source text, so inserted text is never searched
    // again.
    from = at + pattern.size();
  }
  out.append(text.substr(from));
  return out;
}

std::string capitalise_maker(std::string_view maker) {
  if (maker.empty()) return {};
  std::size_t first = 0;
  for (std::size_t i = 0, len = 0; i < maker.size(); i += len) {
    // One small letter anywhere means the name already has its own casing: "GoPro" comes back
    // unchanged.
    if (is_unicode_lower(decode_at(maker, i, &len))) return std::string(maker);
    // Byte length of the first character, so that a leading "É" is kept whole and not split after
    // its first byte.
    if (i == 0) first = len;
  }
  std::string out(maker.substr(0, first));
  for (char c : maker.substr(first)) {
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

std::string canon_model_name(std::string_view model) {
  std::string_view m = trim(model);
  m = drop_prefix(drop_prefix(m, "Canon "), "CANON ");
  // Each prefix is dropped at most once, the maker before the series: "CANON EOS-1D X Mark III"
  // becomes "EOS-1D X Mark III", then "1D X Mark III".
  m = drop_prefix(drop_prefix(m, "EOS-"), "EOS ");
  // This must come before white space is removed, since both patterns contain spaces. "1D X Mark
  // III" becomes "1D XIII", and the label ends in "1DXIII".
  std::string s = replace_all(replace_all(m, " Mark ", ""), "Mark ", "");
  return "Canon-" + collect_mapped_chars(remove_white_space(s));
}

std::string panasonic_model_name(std::string_view model) {
  std::string_view m = trim(model);
  for (std::string_view prefix : {"DC-", "DMC-", "AG-", "AU-", "AJ-"}) {
    if (m.starts_with(prefix)) {
      m.remove_prefix(prefix.size());
      // At most one prefix is removed, the first in the list that matches.
      break;
    }
  }
  std::string s = replace_all(replace_all(m, "M2X", "IIX"), "M2", "II");
  return "Panasonic-" + collect_mapped_chars(remove_white_space(s));
}

std::string fujifilm_model_name(std::string_view model) {
  // Dashes are dropped here, unlike in the other builders, so "X-H2S" gives "XH2S".
  std::string s = replace_all(remove_white_space(trim(model)), "-", "");
  return "Fujifilm-" + collect_mapped_chars(s);
}

std::string blackmagic_model_name(std::string_view model) {
  std::string_view m = trim(model);
  // The longer prefix must go first; the shorter one would otherwise leave "Design " at the front
  // of the model.
  m = drop_prefix(drop_prefix(m, "Blackmagic Design "), "Blackmagic ");
  std::string s = remove_white_space(m);
  // With no model left, or only the maker's name again, the label is the bare maker without a
  // dash.
  if (s.empty() || iequals_ascii(s, "blackmagic")) return "Blackmagic";
  return "Blackmagic-" + collect_mapped_chars(s);
}

std::optional<std::string> maker_from_dcim_marker(const fs::path& dcim) {
  struct Marker {
    std::string_view marker, maker;
  };
  static constexpr Marker kMarkers[] = {
      {"CANON", "Canon"},     {"EOS", "Canon"},         {"NCZ", "Nikon"},      {"NIKON", "Nikon"},
      {"_PANA", "Panasonic"}, {"PANA", "Panasonic"},    {"FUJI", "Fujifilm"},  {"GOPRO", "GoPro"},
      {"DJI", "DJI"},         {"CAMERA01", "Insta360"}, {"INSTA", "Insta360"},
  };
  std::vector<std::string> names;
  for (const auto& e : sorted_entries(dcim)) {
    names.push_back(ascii_upper(path_text(e.path().filename())));
  }
  // Markers form the outer loop, so table order decides when several match: 100CANON and 101NIKON
  // together give Canon. A marker may stand anywhere in the upper-cased name.
  for (const Marker& m : kMarkers) {
    for (const auto& name : names) {
      if (name.find(m.marker) != std::string::npos) return std::string(m.maker);
    }
  }
  return std::nullopt;
}

std::optional<std::string> maker_from_raw_extension(const std::set<std::string>& extensions) {
  struct Row {
    std::string_view extension, maker;
  };
  static constexpr Row kRows[] = {
      {"cr3", "Canon"},     {"crm", "Canon"},    {"nef", "Nikon"}, {"nev", "Nikon"},
      {"rw2", "Panasonic"}, {"raf", "Fujifilm"}, {"gpr", "GoPro"},
  };
  // The lookup is exact, so the set must hold lower-case extensions without a dot. Again the
  // table's order decides, not the set's.
  for (const Row& r : kRows) {
    if (extensions.count(std::string(r.extension))) return std::string(r.maker);
  }
  return std::nullopt;
}

std::optional<std::string> read_xml_text(const fs::path& file, std::uint64_t* budget) {
  auto src = exif::open_file_source(file);
  bool readable = src && src->size() <= kMaxXmlBytes;
  if (budget) {
    // A 100-byte file costs 4096 and a 10000-byte one costs 10000. One that cannot be opened or is
    // too large costs 4096. The charge comes before the read, so a file that then proves not to be
    // UTF-8 is still paid for.
    std::uint64_t cost = readable ? std::max(src->size(), kXmlFileCost) : kXmlFileCost;
    if (cost > *budget) {
      *budget = 0;
      return std::nullopt;
    }
    *budget -= cost;
  }
  if (!readable) return std::nullopt;
  auto text = exif::read_up_to(*src, 0, static_cast<std::size_t>(src->size()));
  if (!text || !valid_utf8(*text)) return std::nullopt;
  return text;
}

std::optional<std::string> model_from_mediapro_xml(const fs::path& file, std::uint64_t* budget) {
  auto text = read_xml_text(file, budget);
  return text ? device_model_attribute(*text) : std::nullopt;
}

std::optional<std::string> device_model_attribute(std::string_view xml) {
  std::size_t device = xml.find("<Device");
  if (device == std::string_view::npos) return std::nullopt;
  std::size_t close = xml.find('>', device);
  if (close == std::string_view::npos) return std::nullopt;
  // The tag ends before its first ">", which keeps the search below from taking a modelName out of
  // element text or a later tag.
  std::string_view tag = xml.substr(device, close - device);
  static constexpr std::string_view kKey = "modelName=\"";
  std::size_t key = tag.find(kKey);
  if (key == std::string_view::npos) return std::nullopt;
  std::size_t start = key + kKey.size();
  std::size_t quote = tag.find('"', start);
  if (quote == std::string_view::npos) return std::nullopt;
  std::string_view value = trim(tag.substr(start, quote - start));
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> model_name_element(std::string_view xml) {
  static constexpr std::string_view kWord = "ModelName";
  constexpr auto npos = std::string_view::npos;
  // Every search below moves forward only, so a file full of the word stays linear.
  std::size_t last_lt = npos, lt_scanned = 0;
  std::size_t gt = 0;
  bool gt_searched = false;
  std::size_t close = 0;
  bool close_searched = false;
  for (std::size_t at = xml.find(kWord); at != npos; at = xml.find(kWord, at + kWord.size())) {
    // lt_scanned is never reset, so over all matches each byte is looked at once; last_lt is the
    // nearest "<" before the word.
    for (; lt_scanned < at; ++lt_scanned) {
      if (xml[lt_scanned] == '<') last_lt = lt_scanned;
    }
    if (last_lt == npos) continue;
    std::string_view between = xml.substr(last_lt + 1, at - last_lt - 1);
    // Only a namespace prefix such as "p2:" may stand between "<" and the word. "</ModelName>"
    // leaves "/" and an attribute leaves something like "Item ", so both are passed over.
    if (!between.empty() && between.back() != ':') continue;
    // An earlier ">" still serves while it lies behind the word; searching again for each match
    // would reread the same text.
    if (!gt_searched || (gt != npos && gt < at)) {
      gt = xml.find('>', at);
      gt_searched = true;
    }
    if (gt == npos) break;  // no ">" after this one means none after any later one
    if (!close_searched || (close != npos && close <= gt)) {
      close = xml.find("</", gt + 1);
      close_searched = true;
    }
    // Later matches look no earlier than this one, so they would find no "</" either.
    if (close == npos) break;
    std::string_view value = trim(xml.substr(gt + 1, close - gt - 1));
    // An empty element does not end the search; a later one may hold the model.
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> model_from_clip_xml(const fs::path& folder, std::uint64_t budget) {
  // The folder itself stands first, so its own files are tried before those of its subfolders.
  std::vector<fs::path> folders = {folder};
  for (const auto& e : sorted_entries(folder)) {
    std::error_code ec;
    if (e.is_directory(ec)) folders.push_back(e.path());
  }
  for (const auto& dir : folders) {
    for (const auto& e : sorted_entries(dir)) {
      std::string name = path_text(e.path().filename());
      auto ext = name_extension(name);
      if (!ext || !iequals_ascii(*ext, "xml")) continue;
      // The budget is this function's own copy, lowered by each file. The model is looked for
      // before the zero check below, so a file that uses up the last byte still counts.
      if (auto text = read_xml_text(e.path(), &budget)) {
        if (auto model = model_name_element(*text)) return model;
      }
      // Zero means a file was refused or the budget came out even; as each file costs at least
      // kXmlFileCost, no other could be read.
      if (budget == 0) return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace kivo::camera

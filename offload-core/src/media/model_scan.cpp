/*
 * Searches raw bytes for the names that cameras leave in their files. scan_model_string runs one
 * ordered list of patterns over the bytes as they are and, if that gives no model, over the same
 * bytes read as UTF-16BE. Both passes share one Scan, so a maker found in the first is kept when
 * the second finds the model. The text helpers at the end also serve the box readers, which gives
 * both routes the same rules for usable text.
 */
#include "media/model_scan.h"

#include <array>

#include "base/text.h"

namespace kivo::media {

namespace {

constexpr std::size_t kMaxCleanText = 96;
constexpr std::size_t kMaxAttributeValue = 64;
constexpr std::size_t kMaxRun = 40;

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The printable run that starts at pos, decoded and trimmed.
std::string run_at(std::string_view bytes, std::size_t pos) {
  std::size_t end = pos;
  // Quotes and '<' end a run as well, so text inside XML stops at its own value. The limit counts
  // bytes before trimming, and a run can come out empty.
  while (end < bytes.size() && end - pos < kMaxRun) {
    unsigned char c = static_cast<unsigned char>(bytes[end]);
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\'' || c == '<') break;
    ++end;
  }
  return std::string(trim(lossy_utf8(bytes.substr(pos, end - pos))));
}

// ASCII text stored as UTF-16BE: one byte per pair, 0 where the pair is not such a character.
std::string utf16be_view(std::string_view bytes) {
  // An odd last byte is dropped. Pairs that are not printable ASCII stay 0, which ends a run, so
  // words on either side are not joined. 00 58 00 54 becomes "XT".
  std::string out(bytes.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned char hi = static_cast<unsigned char>(bytes[2 * i]);
    unsigned char lo = static_cast<unsigned char>(bytes[2 * i + 1]);
    if (hi == 0 && lo >= 0x20 && lo <= 0x7E) out[i] = static_cast<char>(lo);
  }
  return out;
}

std::optional<std::string> blackmagic_model(std::string_view view) {
  static constexpr std::string_view kWord = "Blackmagic ";
  static constexpr std::array<std::string_view, 6> kLines = {"pyxis",         "pocket", "ursa",
                                                             "cinema camera", "micro",  "studio"};
  // The word can appear many times in a file, so each place is tried until the text after it
  // begins with a known camera line.
  for (std::size_t at = view.find(kWord); at != std::string_view::npos;
       at = view.find(kWord, at + kWord.size())) {
    std::string run = run_at(view, at + kWord.size());
    if (run.empty()) continue;
    std::string lower = ascii_lower(run);
    // Names of colour table files also follow the word, and they are not cameras.
    if (lower.size() < 4 || lower.ends_with(".cube") || lower.ends_with(".lut")) continue;
    for (auto line : kLines) {
      // The comparison ignores case, but the text is returned as written and without the word:
      // "Blackmagic URSA Mini" gives "URSA Mini".
      if (lower.starts_with(line)) return run;
    }
  }
  return std::nullopt;
}

std::optional<std::string> panasonic_model(std::string_view view) {
  static constexpr std::array<std::string_view, 5> kPrefixes = {"DC-", "DMC-", "AG-", "AU-", "AJ-"};
  // The order of the prefixes decides, not their place in the file, and only the first occurrence
  // of each is looked at. "DC-GH6" has three letters or digits after the prefix, enough to be
  // accepted.
  for (auto prefix : kPrefixes) {
    std::size_t at = view.find(prefix);
    if (at == std::string_view::npos) continue;
    std::size_t start = at + prefix.size(), end = start;
    while (end < view.size() && end - start < 10 && is_ascii_alnum(view[end])) ++end;
    if (end - start >= 2) return std::string(prefix) + std::string(view.substr(start, end - start));
  }
  return std::nullopt;
}

// word + the text after it, for the first of the words that has any.
std::optional<std::string> word_and_text(std::string_view view,
                                         std::initializer_list<std::string_view> words) {
  for (auto word : words) {
    if (auto v = text_after_word(view, word)) return std::string(word) + *v;
  }
  return std::nullopt;
}

struct Scan {
  std::optional<std::string> maker;  // the first maker met, in any view
  std::optional<std::string> model;

  void remember(std::optional<std::string> m) {
    if (!maker && m) maker = std::move(m);
  }
};

// Runs the ordered patterns over one view; true when the scan has its model.
bool scan_view(std::string_view view, Scan& scan) {
  // A named attribute states the model outright, so it goes before the patterns that infer it from
  // loose words.
  if (auto model = attribute_value(view, kModelAttributeKey)) {
    scan.remember(attribute_value(view, kMakerAttributeKey));
    scan.model = std::move(model);
    return true;
  }
  if (auto model = blackmagic_model(view)) {
    scan.remember("Blackmagic");
    scan.model = std::move(model);
    return true;
  }
  // The brand is known but no camera line was found. Returning here keeps the later patterns from
  // naming another brand for this view, while false lets the UTF-16BE view still be tried.
  if (view.contains("Blackmagic")) {
    scan.remember("Blackmagic");
    return false;
  }
  if (auto v = text_after_word(view, "Canon EOS ")) {
    scan.remember("Canon");
    scan.model = "Canon EOS " + *v;
    return true;
  }
  // Without a model this falls through to the later brands and the maker is not remembered, unlike
  // the two brands below, which settle the view once their name is seen.
  if (view.contains("Panasonic") || view.contains("PANASONIC")) {
    if (auto model = panasonic_model(view)) {
      scan.remember("Panasonic");
      scan.model = std::move(model);
      return true;
    }
  }
  if (view.contains("FUJIFILM")) {
    scan.remember("FUJIFILM");
    // "FUJIFILM X-T5" gives "X-T5": the prefix is put back before the text that followed it.
    scan.model = word_and_text(view, {"X-", "GFX"});
    return scan.model.has_value();
  }
  if (view.contains("NIKON")) {
    scan.remember("NIKON CORPORATION");
    scan.model = word_and_text(view, {"NIKON Z ", "NIKON D"});
    return scan.model.has_value();
  }
  struct Brand {
    std::string_view maker;
    std::initializer_list<std::string_view> words;
  };
  static const Brand kCinema[] = {
      {"RED", {"KOMODO", "V-RAPTOR", "DSMC2", "MONSTRO", "HELIUM", "VUDURA", "DRAGON"}},
      {"ARRI", {"ALEXA", "AMIRA"}},
  };
  // The brand's own name is not required; one of its camera words with text after it is enough to
  // set the maker as well.
  for (const auto& brand : kCinema) {
    if (auto model = word_and_text(view, brand.words)) {
      scan.remember(std::string(brand.maker));
      scan.model = std::string(trim(*model));
      return true;
    }
  }
  // These names give a maker but no model, so the result is false and the other view is still
  // searched.
  for (std::string_view maker : {"GoPro", "DJI", "Insta360"}) {
    if (view.contains(maker)) {
      scan.remember(std::string(maker));
      return false;
    }
  }
  if (view.contains("Apple") && view.contains("iPhone")) {
    scan.remember("Apple");
    scan.model = word_and_text(view, {"iPhone"});
    return scan.model.has_value();
  }
  // Comes last, so a mention of Sony counts only if no pattern above has settled the view. It
  // never sets a model.
  if (view.contains("Sony") || view.contains("SONY")) scan.remember("Sony");
  return false;
}

}  // namespace

// Keeps the text up to the first zero byte, then decodes and trims it. Empty text, more than 96
// bytes or a control character inside gives no value, so binary data is not taken for a name.
std::optional<std::string> clean_meta_text(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
  std::string text(trim(lossy_utf8(bytes)));
  if (text.empty() || text.size() > kMaxCleanText) return std::nullopt;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
  }
  return text;
}

// The key has to include the opening quote, as the value starts right after it and runs to the
// next quote. Only the first occurrence is considered, and a value over 64 bytes is refused.
std::optional<std::string> attribute_value(std::string_view bytes, std::string_view key) {
  std::size_t at = bytes.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t start = at + key.size();
  std::size_t quote = bytes.find('"', start);
  if (quote == std::string_view::npos) return std::nullopt;
  auto text = clean_meta_text(bytes.substr(start, quote - start));
  if (!text || text->size() > kMaxAttributeValue) return std::nullopt;
  return text;
}

std::optional<std::string> text_after_word(std::string_view bytes, std::string_view word) {
  // An empty word would be found at every position and the search would not advance, so the loop
  // would not end.
  if (word.empty()) return std::nullopt;
  for (std::size_t at = bytes.find(word); at != std::string_view::npos;
       at = bytes.find(word, at + word.size())) {
    std::string run = run_at(bytes, at + word.size());
    // A word followed by nothing printable is passed over, and the search goes on to its next
    // occurrence.
    if (!run.empty()) return run;
  }
  return std::nullopt;
}

exif::MediaMeta scan_model_string(std::string_view bytes) {
  Scan scan;
  if (!scan_view(bytes, scan)) scan_view(utf16be_view(bytes), scan);
  return exif::MediaMeta{scan.maker, scan.model};
}

}  // namespace kivo::media

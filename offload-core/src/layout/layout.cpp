/*
 * Reads a folder pattern into levels of literal text and parts, checks it, and writes it back as a
 * pattern or as words. parse_layout splits at separators, parse_level turns each piece of text
 * into a level, and validate_layout then judges the whole, so a parsed layout has already passed
 * the rules. The same validation serves layouts built by hand. The name and style tables are
 * indexed by enum value, so their order is tied to the enums in the header.
 */
#include "layout/layout.h"

#include <array>
#include <optional>

#include "base/text.h"

namespace kivo::layout {

namespace {

struct PartName {
  std::string_view token;
  std::string_view display;
};

// Indexed by the value of LayoutPart, so the rows must keep the order of that enum. The token is
// what stands in braces, the display name what messages and descriptions show.
constexpr std::array<PartName, 6> kPartNames = {{
    {"client", "Client"},
    {"project", "Project"},
    {"date", "Shoot date"},
    {"camera", "Camera"},
    {"card", "Card"},
    {"label", "A/B label"},
}};

// Indexed by the value of DateStyle, and parse_level casts a found index back to that enum.
// Reordering the words alone would silently swap the formats.
constexpr std::array<std::string_view, 4> kStyleWords = {"yyyy-mm-dd", "yyyymmdd", "yymmdd",
                                                         "ddmmyyyy"};

Error refusal(std::string text) { return Error::invalid_input(std::move(text)); }

std::optional<LayoutPart> part_of_token(std::string_view word) {
  for (LayoutPart p : kAllParts) {
    if (part_token(p) == word) return p;
  }
  return std::nullopt;
}

// One level's text, as written between separators.
Result<LayoutLevel> parse_level(std::string_view text, DateStyle* style) {
  LayoutLevel level;
  std::string pending;
  // Ends the current run of literal text. An empty run adds no piece, which keeps parsed text
  // pieces non-empty; the clear makes the moved-from string usable again.
  auto flush = [&] {
    if (!pending.empty()) level.emplace_back(std::move(pending));
    pending.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A part's own closing brace is jumped over below, so one met here has no opening brace.
    if (c == '}') {
      return fail(refusal("stray '}' in '" + quoted_value(text) + "'"));
    }
    if (c != '{') {
      pending += c;
      continue;
    }
    // The nearest closing brace ends the part and braces do not nest: "{a{b}" gives the word
    // "a{b", which is refused as unknown.
    const std::size_t close = text.find('}', i + 1);
    if (close == std::string_view::npos) {
      return fail(refusal("unclosed '{' in '" + quoted_value(text) + "'"));
    }
    const std::string_view raw = text.substr(i + 1, close - i - 1);
    // Spaces at the ends and letter case do not count, but the messages quote the text as it was
    // typed.
    const std::string word = ascii_lower(trim(raw));
    std::optional<LayoutPart> part;
    if (word.starts_with("date:")) {
      const std::string_view rest = std::string_view(word).substr(5);
      std::optional<DateStyle> s;
      // "{date:}" means the default style. The rest is not trimmed again, so "{date: yymmdd}"
      // finds no style and is refused.
      if (rest.empty()) s = DateStyle::kYyyyMmDd;
      for (std::size_t k = 0; k < kStyleWords.size() && !s; ++k) {
        if (rest == kStyleWords[k]) s = static_cast<DateStyle>(k);
      }
      if (!s) {
        return fail(refusal("'{" + quoted_value(raw) + "}' is not a date format Kivo knows"));
      }
      *style = *s;
      part = LayoutPart::kDate;
    } else {
      part = part_of_token(word);
      if (!part) return fail(refusal("'{" + quoted_value(raw) + "}' is not a part Kivo knows"));
    }
    // The text before the part has to go in first, or the pieces would change places.
    flush();
    level.emplace_back(*part);
    i = close;
  }
  flush();
  return level;
}

// Tells whether a control character starts at byte i and sets len to the bytes to step over. Other
// characters are stepped through byte by byte, which cannot mislead it: C2 and the ASCII values do
// not occur as later bytes of a UTF-8 character.
bool is_control(std::string_view s, std::size_t i, std::size_t* len) {
  const auto c = static_cast<unsigned char>(s[i]);
  *len = 1;
  if (c < 0x20 || c == 0x7F) return true;
  // U+0080..U+009F: C2 80..C2 9F
  if (c == 0xC2 && i + 1 < s.size()) {
    const auto d = static_cast<unsigned char>(s[i + 1]);
    if (d >= 0x80 && d <= 0x9F) {
      *len = 2;
      return true;
    }
  }
  return false;
}

bool has_invalid_character(std::string_view s) {
  for (std::size_t i = 0, len = 1; i < s.size(); i += len) {
    if (is_control(s, i, &len)) return true;
    if (std::string_view("\"<>|?*").find(s[i]) != std::string_view::npos) return true;
  }
  return false;
}

Status check_literal(const std::string& lit) {
  auto quoted = [&] { return " ('" + quoted_value(lit) + "')"; };
  // Parsed text has already been split at both slashes, so from a pattern this catches the colon;
  // the slashes matter for layouts built by hand.
  if (lit.find_first_of("/\\:") != std::string::npos) {
    return fail(refusal("text in the layout must not contain / \\ or :" + quoted()));
  }
  if (lit.find("..") != std::string::npos) {
    return fail(refusal("text in the layout must not contain '..'" + quoted()));
  }
  if (has_invalid_character(lit)) {
    return fail(refusal("text in the layout contains an invalid character" + quoted()));
  }
  // Counts bytes, so 40 characters of two bytes each reach the limit.
  if (lit.size() > 80) return fail(refusal("text in the layout is too long"));
  return {};
}

}  // namespace

std::string_view part_token(LayoutPart part) {
  return kPartNames[static_cast<std::size_t>(part)].token;
}

std::string_view part_display_name(LayoutPart part) {
  return kPartNames[static_cast<std::size_t>(part)].display;
}

std::string_view date_style_word(DateStyle style) {
  return kStyleWords[static_cast<std::size_t>(style)];
}

Result<Layout> parse_layout(std::string_view pattern) {
  std::string_view text = trim(pattern);
  if (text.empty()) text = kPresetPattern;
  Layout layout;
  while (true) {
    const std::size_t sep = text.find_first_of("/\\");
    const std::string_view level_text = text.substr(0, sep);
    // Blank levels are dropped, so doubled separators do no harm. A level with content keeps its
    // own spaces: " x {card}" starts with a space.
    if (!trim(level_text).empty()) {
      // One date style serves the whole layout, which works because validate_layout refuses a
      // second date part.
      auto level = parse_level(level_text, &layout.date_style);
      if (!level) return fail(std::move(level.error()));
      layout.levels.push_back(std::move(*level));
    }
    if (sep == std::string_view::npos) break;
    text.remove_prefix(sep + 1);
  }
  // Reached by a pattern of separators alone, such as "/", which is not blank and so does not
  // become the preset.
  if (layout.levels.empty()) return fail(refusal("the layout has no folder levels"));
  if (auto s = validate_layout(layout); !s) return fail(std::move(s.error()));
  return layout;
}

Status validate_layout(const Layout& layout) {
  if (layout.levels.empty()) return fail(refusal("the layout has no folder levels"));
  // Repeats are looked for before literal text is checked, so "{client}/{client}?" is refused for
  // the repeated part and not for the question mark.
  for (LayoutPart p : kAllParts) {
    int uses = 0;
    for (const LayoutLevel& level : layout.levels) {
      for (const LayoutPiece& piece : level) {
        if (const auto* part = std::get_if<LayoutPart>(&piece); part && *part == p) ++uses;
      }
    }
    if (uses > 1) {
      return fail(
          refusal("the " + std::string(part_display_name(p)) + " part is used more than once"));
    }
  }
  for (const LayoutLevel& level : layout.levels) {
    // A level needs a part or some text that is not blank. Spaces next to a part are fine, spaces
    // alone are not.
    bool substance = false;
    for (const LayoutPiece& piece : level) {
      if (const auto* lit = std::get_if<std::string>(&piece)) {
        if (lit->empty()) continue;
        if (auto s = check_literal(*lit); !s) return s;
        if (!trim(*lit).empty()) substance = true;
      } else {
        substance = true;
      }
    }
    if (!substance) return fail(refusal("a folder level is blank"));
  }
  return {};
}

std::string layout_pattern(const Layout& layout) {
  std::string out;
  for (std::size_t i = 0; i < layout.levels.size(); ++i) {
    if (i > 0) out += '/';
    for (const LayoutPiece& piece : layout.levels[i]) {
      if (const auto* lit = std::get_if<std::string>(&piece)) {
        out += *lit;
        continue;
      }
      const LayoutPart part = std::get<LayoutPart>(piece);
      out += '{';
      out += part_token(part);
      // The default style is left out, so "{date:}" and "{date:yyyy-mm-dd}" both come back as
      // "{date}".
      if (part == LayoutPart::kDate && layout.date_style != DateStyle::kYyyyMmDd) {
        out += ':';
        out += date_style_word(layout.date_style);
      }
      out += '}';
    }
  }
  return out;
}

// The date style does not show here: "{date:ddmmyyyy}" reads as "Shoot date".
std::string describe_layout(const Layout& layout) {
  std::string out;
  for (std::size_t i = 0; i < layout.levels.size(); ++i) {
    if (i > 0) out += " / ";
    for (const LayoutPiece& piece : layout.levels[i]) {
      if (const auto* lit = std::get_if<std::string>(&piece)) {
        out += *lit;
      } else {
        out += part_display_name(std::get<LayoutPart>(piece));
      }
    }
  }
  return out;
}

}  // namespace kivo::layout

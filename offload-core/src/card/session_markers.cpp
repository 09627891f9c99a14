/*
 * Turns the small marker files of a card folder into values and back. Both markers are read
 * through one size and UTF-8 check, then parsed as a decimal number or as key and value lines. A
 * session text that lacks a required field is dropped whole and the folder path is parsed instead,
 * so fields of the two are not mixed. The contents mode has a reader of its own that works on the
 * raw lines and can fall back to the folder's lock file, so it can answer even where no session
 * can be had.
 */
#include "card/session_markers.h"

#include <charconv>
#include <vector>

#include "base/file_read.h"
#include "base/text.h"
#include "card/folder_hold.h"
#include "clips/contents_mode.h"
#include "dest/root_checks.h"

namespace kivo::card {

namespace fs = std::filesystem;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The marker's text; none when it cannot be read, is too big or is not UTF-8.
std::optional<std::string> read_marker(const fs::path& card_folder, std::string_view name) {
  auto bytes = read_whole_file(card_folder / kVerificationDir / name, kMaxMarkerBytes);
  if (!bytes || !valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// Lines split at LF, a CR before the LF dropped; a last line without LF counts.
std::vector<std::string_view> marker_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find('\n', i);
    bool has_lf = j != std::string_view::npos;
    if (!has_lf) j = text.size();
    std::string_view line = text.substr(i, j - i);
    if (has_lf && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Steps over the LF. For a last line without one this passes the end and stops the loop, and
    // "a\n" gives one line with no empty one after it.
    i = j + 1;
  }
  return lines;
}

bool all_digits(std::string_view s) {
  // Empty text is no number, so a lone "+" as an identity and the end of "CARD_" both fail here.
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// The starting point of both parsers: a path tells no layout and a session text may lack the line,
// and the preset then stands. value() relies on the built-in pattern being one that parses.
CardSession preset_session() {
  CardSession s;
  s.layout = layout::parse_layout(layout::kPresetPattern).value();
  return s;
}

std::optional<CardSession> parse_session_text(std::string_view text) {
  CardSession s = preset_session();
  for (std::string_view line : marker_lines(text)) {
    // Splits at the first "=", so a value may hold more of them: "client=A=B" gives "A=B".
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, eq));
    std::string value(trim(line.substr(eq + 1)));
    if (key == "client") {
      s.client = std::move(value);
    } else if (key == "project") {
      s.project = std::move(value);
    } else if (key == "date") {
      s.date = std::move(value);
    } else if (key == "camera") {
      s.camera = std::move(value);
    } else if (key == "card") {
      s.card = std::move(value);
    } else if (key == "label") {
      s.label = std::move(value);
    } else if (key == "layout") {
      auto parsed = layout::parse_layout(value);
      if (!parsed) return std::nullopt;  // a broken layout sets the whole file aside
      s.layout = std::move(*parsed);
    } else if (key == "contents") {
      // An unknown mode reads as full and does not reject the file, unlike a broken layout.
      s.contents = clips::is_media_contents(value) ? Contents::kMedia : Contents::kFull;
    }
  }
  // Client, project and label may be empty; these three fields may not.
  if (s.card.empty() || s.camera.empty() || !parse_date(s.date)) return std::nullopt;
  return s;
}

// A card folder laid out by the preset: [client/]date[_project]/camera/card[_N].
std::optional<CardSession> infer_from_path(const fs::path& dest_root, const fs::path& card_folder) {
  if (!dest::path_within(dest_root, card_folder)) return std::nullopt;
  fs::path rel = card_folder.lexically_normal().lexically_relative(dest_root.lexically_normal());
  std::vector<std::string> names;
  for (const auto& c : rel) {
    if (!c.empty() && c != ".") names.push_back(lossy_utf8(c.native()));
  }
  // Three levels mean no client and four put the client first. `at` then points at the date level
  // in both cases.
  if (names.size() != 3 && names.size() != 4) return std::nullopt;
  CardSession s = preset_session();
  std::size_t at = 0;
  if (names.size() == 4) s.client = names[at++];
  const std::string& date_level = names[at++];
  if (date_level.size() == 10 && parse_date(date_level)) {
    s.date = date_level;
  } else if (date_level.size() >= 12 && date_level[10] == '_' &&
             parse_date(std::string_view(date_level).substr(0, 10))) {
    s.date = date_level.substr(0, 10);
    s.project = date_level.substr(11);
  } else {
    return std::nullopt;
  }
  s.camera = names[at++];
  const std::string& card_level = names[at];
  // Only digits after the last underscore are cut, so "A_1_2" gives "A_1". A card level of "_12"
  // stays whole, because cutting it would leave an empty card name.
  std::size_t us = card_level.rfind('_');
  bool numbered =
      us != std::string::npos && us > 0 && all_digits(std::string_view(card_level).substr(us + 1));
  s.card = numbered ? card_level.substr(0, us) : card_level;
  return s;
}

}  // namespace

bool parse_date(std::string_view t) {
  // The length is tested before the fixed positions are read, so short text is not indexed past
  // its end. It counts bytes, not characters.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (i != 4 && i != 7 && !is_digit(t[i])) return false;
  }
  int month = (t[5] - '0') * 10 + (t[6] - '0');
  int day = (t[8] - '0') * 10 + (t[9] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

std::string session_file_text(const OffloadSettings& s) {
  // Each key is written even when its value is empty. "contents=" has to begin its line, since
  // recorded_contents looks for it only there.
  return "client=" + s.client + "\nproject=" + s.project + "\ndate=" + s.date +
         "\ncamera=" + s.camera + "\ncard=" + s.card + "\nlabel=" + s.label +
         "\nlayout=" + layout::layout_pattern(s.layout) +
         "\ncontents=" + std::string(contents_text(s.contents)) + "\n";
}

Status write_card_id(const fs::path& verification_dir, std::uint64_t identity,
                     platform::FileSystem& fs) {
  return fs.write_atomic(verification_dir / kCardIdName, std::to_string(identity));
}

Status write_session_file(const fs::path& verification_dir, const OffloadSettings& settings,
                          platform::FileSystem& fs) {
  return fs.write_atomic(verification_dir / kSessionName, session_file_text(settings));
}

std::optional<std::uint64_t> read_card_id(const fs::path& card_folder) {
  auto text = read_marker(card_folder, kCardIdName);
  if (!text) return std::nullopt;
  std::string_view digits = trim(*text);
  // std::from_chars takes no plus sign, so one is dropped here. The digit test that follows
  // refuses a second one, and a minus.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (!all_digits(digits)) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // A number too big for 64 bits, such as 18446744073709551616, makes from_chars report an error,
  // so the answer is none and not a wrapped identity.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

std::optional<CardSession> read_session_file(const fs::path& dest_root,
                                             const fs::path& card_folder) {
  if (auto text = read_marker(card_folder, kSessionName)) {
    if (auto s = parse_session_text(*text)) return s;
  }
  return infer_from_path(dest_root, card_folder);
}

std::optional<std::string> recorded_contents(const fs::path& card_folder) {
  auto text = read_marker(card_folder, kSessionName);
  if (!text) {
    std::string held = ascii_lower(trim(holder_card(card_folder).contents));
    // None and not "full", so a caller can tell an unknown mode from a recorded one.
    if (held.empty()) return std::nullopt;
    return held;
  }
  constexpr std::string_view kKey = "contents=";
  for (std::string_view line : marker_lines(*text)) {
    // Stricter than parse_session_text: the key is matched before any trimming, and the first such
    // line decides where the session parser lets the last one win.
    if (!line.starts_with(kKey)) continue;
    std::string value = ascii_lower(trim(line.substr(kKey.size())));
    return value.empty() ? "full" : value;
  }
  return "full";
}

std::string read_session_contents(const fs::path& card_folder) {
  return recorded_contents(card_folder).value_or("full");
}

}  // namespace kivo::card

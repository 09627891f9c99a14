/*
 * Builds folder names for a card from a layout. Each level is filled in by render_level, cleaned
 * by clean_level and dropped by render when nothing is left. render_session_path passes a
 * shortened copy of the layout through the same render, so its names are the leading part of the
 * card path's names. The functions keep no state between calls.
 */
#include "layout/render.h"

#include <algorithm>

#include "base/text.h"

namespace kivo::layout {

namespace {

// Gives a view of the field, not a copy. A value outside the enum gives an empty view, which
// render_level treats as a blank part.
std::string_view field_of(const LayoutFields& f, LayoutPart part) {
  switch (part) {
    case LayoutPart::kClient:
      return f.client;
    case LayoutPart::kProject:
      return f.project;
    case LayoutPart::kDate:
      return f.date;
    case LayoutPart::kCamera:
      return f.camera;
    case LayoutPart::kCard:
      return f.card;
    case LayoutPart::kLabel:
      return f.label;
  }
  return {};
}

// An empty segment with part set is a placeholder for a blank field; the next literal looks for it
// and removes it.
struct Segment {
  std::string text;
  bool part = false;
};

bool is_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What may not start or end a folder name: dots and spaces at the end, dots at the start,
// white space at both ends. Repeated until none is left, so white space other than a plain
// space cannot shield a dot (a name like ".." must never come out).
std::string strip_ends(std::string s) {
  // Starting at size + 1 forces a first pass. "a.\t." loses its last dot and then the tab, and the
  // second pass takes the dot that the tab had covered, leaving "a".
  for (std::size_t before = s.size() + 1; s.size() != before;) {
    before = s.size();
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
    std::size_t dots = s.find_first_not_of('.');
    s.erase(0, dots == std::string::npos ? s.size() : dots);
    s = std::string(trim(s));
  }
  return s;
}

// Cut at a character boundary so no UTF-8 sequence is split.
void cut_to(std::string* s, std::size_t max_bytes) {
  if (s->size() <= max_bytes) return;
  // With a limit of 255 and a three-byte character at 254 to 256, byte 255 is a continuation byte,
  // so n moves back to 254 and the whole character goes.
  std::size_t n = max_bytes;
  while (n > 0 && (static_cast<unsigned char>((*s)[n]) & 0xC0) == 0x80) --n;
  s->resize(n);
}

bool holds_card_level_part(const LayoutLevel& level) {
  return std::any_of(level.begin(), level.end(), [](const LayoutPiece& piece) {
    const auto* p = std::get_if<LayoutPart>(&piece);
    return p && (*p == LayoutPart::kCamera || *p == LayoutPart::kCard || *p == LayoutPart::kLabel);
  });
}

}  // namespace

// With client, "_", project, "_", date and a blank project, the first "_" is popped and the second
// stays, giving client_date. With a blank client the "_" after it is dropped instead.
std::string render_level(const LayoutLevel& pieces, const LayoutFields& fields, DateStyle style) {
  std::vector<Segment> segs;
  int parts_met = 0;
  for (const LayoutPiece& piece : pieces) {
    if (const auto* lit = std::get_if<std::string>(&piece)) {
      // The glue after an empty part goes with it.
      if (!segs.empty() && segs.back().part && segs.back().text.empty()) {
        segs.pop_back();
      } else {
        segs.push_back({*lit, false});
      }
      continue;
    }
    const LayoutPart part = std::get<LayoutPart>(piece);
    const std::string_view value = trim(field_of(fields, part));
    if (value.empty()) {
      // The glue before an empty part goes with it when another part came first.
      if (!segs.empty() && parts_met != 0 && !segs.back().part) {
        segs.pop_back();
      } else {
        segs.push_back({"", true});
      }
    } else if (part == LayoutPart::kDate) {
      segs.push_back({format_date_part(style, value), true});
    } else {
      segs.push_back({std::string(value), true});
    }
    ++parts_met;
  }
  std::string out;
  for (const Segment& s : segs) out += s.text;
  return out;
}

std::string clean_level(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and turn
    // into '-'.
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("\"*/:<>?|\\").find(c) != std::string_view::npos) {
      c = '-';
    }
  }
  s = strip_ends(std::move(s));
  if (s.size() > kMaxNameBytes) {
    cut_to(&s, kMaxNameBytes);
    // The cut can leave a dot or space at the new end, so the ends are stripped again.
    s = strip_ends(std::move(s));
  }
  return s;
}

// Checks the shape, not the calendar, so month 13 passes. 2024-05-07 gives 240507 for kYymmdd and
// 07052024 for kDdmmyyyy. The length test comes first and keeps the fixed indexes in range.
std::string format_date_part(DateStyle style, std::string_view value) {
  if (value.size() != 10 || value[4] != '-' || value[7] != '-' || !is_digits(value.substr(0, 4)) ||
      !is_digits(value.substr(5, 2)) || !is_digits(value.substr(8, 2))) {
    return std::string(value);
  }
  const std::string_view y = value.substr(0, 4), m = value.substr(5, 2), d = value.substr(8, 2);
  switch (style) {
    case DateStyle::kYyyyMmDd:
      return std::string(value);
    case DateStyle::kYyyymmdd:
      return std::string(y) + std::string(m) + std::string(d);
    case DateStyle::kYymmdd:
      return std::string(y.substr(2)) + std::string(m) + std::string(d);
    case DateStyle::kDdmmyyyy:
      return std::string(d) + std::string(m) + std::string(y);
  }
  return std::string(value);
}

// The result can be shorter than layout.levels, so an index into it does not identify a level.
std::vector<std::string> render(const Layout& layout, const LayoutFields& fields) {
  std::vector<std::string> names;
  for (const LayoutLevel& level : layout.levels) {
    std::string name = clean_level(render_level(level, fields, layout.date_style));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> render_session_path(const Layout& layout, const LayoutFields& fields) {
  Layout session{{}, layout.date_style};
  for (const LayoutLevel& level : layout.levels) {
    // Stops instead of skipping: a project level below a camera level is left out too, since it
    // lies inside the camera's folder.
    if (holds_card_level_part(level)) break;
    session.levels.push_back(level);
  }
  return render(session, fields);
}

std::filesystem::path render_card_path(const Layout& layout, const LayoutFields& fields) {
  std::filesystem::path out;
  // An absolute operand would make /= discard the path so far; clean_level has already replaced
  // slashes and colons, so each name is appended.
  for (const std::string& name : render(layout, fields)) out /= name;
  return out;
}

}  // namespace kivo::layout

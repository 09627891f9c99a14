/*
 * Turns bytes, names and paths into UTF-8 text for messages, and holds small helpers for case,
 * white space and comparison. Names travel inside a message as marks: mark_name puts a name
 * between U+2068 and U+2069 and escapes such controls within it, so that plain_text can find the
 * ends and restore the name. The quoting functions strip and shorten a value before marking it,
 * while bounded_text cuts a finished message and closes what the cut left open. Both valid_utf8
 * and lossy_utf8 step through utf8_step, so they agree on what is ill-formed.
 */
#include "base/text.h"

#include <cstdint>
#include <utility>

namespace kivo {

namespace {

// At s[i]: sets *valid to whether a whole valid UTF-8 sequence starts there and returns its
// length, or the length of the maximal ill-formed subpart (at least 1) to replace by one U+FFFD.
std::size_t utf8_step(std::string_view s, std::size_t i, bool* valid) {
  // Through unsigned bytes, since a plain char may be negative from 0x80 up and the range tests
  // would fail.
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t c = b(i);
  *valid = true;
  if (c < 0x80) return 1;
  std::size_t n;
  // The range of the second byte, narrowed below for some first bytes; later bytes take the full
  // 80..BF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // A lower second byte would be an overlong form: E0 80 80 would spell U+0000 in three bytes.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    // F4 90 would already lie past U+10FFFF, the last code point.
    if (c == 0xF4) hi = 0x8F;
  } else {
    *valid = false;
    return 1;
  }
  std::size_t k = 1;
  // Stops at the first byte that does not fit or at the end of the text. A cut-off "E2 82" gives k
  // = 2 with n = 3: invalid, length 2, one replacement for both bytes.
  while (k < n && i + k < s.size()) {
    std::uint8_t lo_k = k == 1 ? lo : 0x80, hi_k = k == 1 ? hi : 0xBF;
    if (b(i + k) < lo_k || b(i + k) > hi_k) break;
    ++k;
  }
  *valid = k == n;
  return k;
}

// Needs i < s.size(), and sets *len only when it answers true.
bool is_space_at(std::string_view s, std::size_t i, std::size_t* len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) {
    *len = 1;
    return true;
  }
  // The rest of Unicode's White_Space: NEL, NBSP, U+1680, U+2000..U+200A, U+2028/2029,
  // U+202F, U+205F, U+3000. A byte-order mark (U+FEFF) is not white space.
  auto at = [&](std::string_view lit) { return s.substr(i, lit.size()) == lit; };
  static constexpr std::string_view kSpaces[] = {
      "\xC2\xA0",     "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
      "\xE2\x81\x9F", "\xE3\x80\x80", "\xE1\x9A\x80", "\xC2\x85"};
  for (auto sp : kSpaces) {
    if (at(sp)) {
      *len = sp.size();
      return true;
    }
  }
  return false;
}

// The characters that open and close a mark, U+2068 and U+2069, three bytes each.
constexpr std::string_view kFsi = "\xE2\x81\xA8", kPdi = "\xE2\x81\xA9";
// U+E0001 (language tag) and the tag digits U+E0030..U+E0033 after it: how a mark carries the
// name's own isolate controls.
constexpr std::string_view kEscape = "\xF3\xA0\x80\x81", kTagDigit = "\xF3\xA0\x80";

// The length of the isolate control U+2066..U+2069 that starts at s[i], or 0.
std::size_t isolate_mark_len(std::string_view s, std::size_t i) {
  // The length is tested first, so a sequence cut off at the end of the text is not read past.
  if (i + 2 >= s.size() || s[i] != '\xE2' || s[i + 1] != '\x81') return 0;
  const auto third = static_cast<unsigned char>(s[i + 2]);
  return third >= 0xA6 && third <= 0xA9 ? 3 : 0;
}

// The length of the bidi control that opens or closes an embedding, an override or an isolate
// (U+202A..U+202E, U+2066..U+2069) at s[i], or 0.
std::size_t bidi_control_len(std::string_view s, std::size_t i) {
  if (i + 2 < s.size() && s[i] == '\xE2' && s[i + 1] == '\x80') {
    const auto third = static_cast<unsigned char>(s[i + 2]);
    if (third >= 0xAA && third <= 0xAE) return 3;
  }
  return isolate_mark_len(s, i);
}

// s without the characters `len` finds (it answers the length of one at s[i], or 0).
std::string without(std::string_view s, std::size_t (*len)(std::string_view, std::size_t)) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (std::size_t n = len(s, i)) {
      i += n;
    } else {
      // Bytes that are no match are copied one at a time, so ill-formed UTF-8 passes through
      // unchanged.
      out += s[i++];
    }
  }
  return out;
}

// The name's characters as a mark carries them.
void append_escaped(std::string& out, std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    // Left as it is, such a control would end the mark early. U+2069 has the third byte A9, so it
    // is carried as the escape and B0 + 3 = B3, tag digit 3.
    if (isolate_mark_len(name, i)) {
      out += kEscape;
      out += kTagDigit;
      out += static_cast<char>(0xB0 + (static_cast<unsigned char>(name[i + 2]) - 0xA6));
      i += 3;
    } else if (name.substr(i, kEscape.size()) == kEscape) {
      out += kEscape;
      out += kEscape;
      i += kEscape.size();
    } else {
      out += name[i++];
    }
  }
}

// A mark's content as the name it was made of.
void append_unescaped(std::string& out, std::string_view content) {
  for (std::size_t i = 0; i < content.size();) {
    if (content.substr(i, kEscape.size()) == kEscape) {
      // Four bytes are enough for either follower: a second escape, or a tag digit's three-byte
      // prefix and its last byte.
      std::string_view next = content.substr(i + kEscape.size(), 4);
      if (next == kEscape) {
        out += kEscape;
        i += 2 * kEscape.size();
        continue;
      }
      // Near the end of the content next may be shorter; 0 then fails the range test.
      const auto digit = next.size() == 4 ? static_cast<unsigned char>(next[3]) : 0;
      if (next.starts_with(kTagDigit) && digit >= 0xB0 && digit <= 0xB3) {
        out += "\xE2\x81";
        out += static_cast<char>(0xA6 + (digit - 0xB0));
        i += 2 * kEscape.size();
        continue;
      }
    }
    // An escape followed by neither form is kept as ordinary text.
    out += content[i++];
  }
}

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The last `n` characters of UTF-8 text.
std::string_view last_chars(std::string_view s, std::size_t n) {
  std::size_t i = s.size();
  for (std::size_t count = 0; i > 0 && count < n; ++count) {
    // A character counts once its first byte is reached, so the cut falls between characters.
    --i;
    while (i > 0 && continuation(s[i])) --i;
  }
  return s.substr(i);
}

}  // namespace

std::string mark_name(std::string_view name) {
  // An empty name gives no mark at all, not an empty pair of controls.
  if (name.empty()) return {};
  std::string out(kFsi);
  // Room for the two controls of 3 bytes; escapes in the name may make the string grow further.
  out.reserve(name.size() + 6);
  append_escaped(out, name);
  out += kPdi;
  return out;
}

std::string mark_path(const std::filesystem::path& p) { return mark_name(path_text(p)); }

std::string plain_text(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (std::size_t i = 0; i < message.size();) {
    // A mark: U+2068, content without isolate controls, U+2069.
    if (message.substr(i, kFsi.size()) == kFsi) {
      std::size_t end = i + kFsi.size();
      while (end < message.size() && !isolate_mark_len(message, end)) ++end;
      // The control that ended the scan must be the closing one. At another opening control or the
      // end of the text this was no mark, so its first byte is copied and the search goes on,
      // which still finds an inner mark.
      if (message.substr(end, kPdi.size()) == kPdi) {
        append_unescaped(out, message.substr(i + kFsi.size(), end - i - kFsi.size()));
        i = end + kPdi.size();
        continue;
      }
    }
    out += message[i++];
  }
  return out;
}

// Marks are undone first, so controls that were carried as escapes are removed as well.
std::string shown_text(std::string_view message) {
  return without(plain_text(message), isolate_mark_len);
}

std::string quoted_value(std::string_view value) {
  // Stripped before counting, so that removed controls use up none of the allowed characters and
  // cause no "…".
  const std::string clean = without(value, bidi_control_len);
  std::string out = first_chars(clean, kQuotedChars);
  if (out.size() < clean.size()) out += "…";
  return mark_name(out);
}

std::string quoted_path(std::string_view path) {
  const std::string clean = without(path, bidi_control_len);
  // The end of a path is kept, as the file's own name is there. The view points into clean, which
  // must outlive it.
  std::string_view end = last_chars(clean, kQuotedPathChars);
  return mark_name(end.size() < clean.size() ? "…" + std::string(end) : clean);
}

// A std::string converts to both a string view and a path, so without this overload such a call
// would be ambiguous.
std::string quoted_path(const std::string& path) { return quoted_path(std::string_view(path)); }

std::string quoted_path(const std::filesystem::path& p) { return quoted_path(path_text(p)); }

std::string bounded_text(std::string text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // Within the text, since it is longer than max_bytes here.
  std::size_t cut = max_bytes;
  for (;;) {
    // Back to a character's first byte, leaving room for "…" and the closing marks.
    while (cut > 0 && continuation(text[cut])) --cut;
    // Counts the isolates still open at the cut, anew on each round, because moving the cut may
    // drop an opening or a closing control.
    std::size_t open = 0;
    for (std::size_t i = 0; i < cut;) {
      if (std::size_t n = isolate_mark_len(text, i); n && i + n <= cut) {
        // A9 is the closing control; one with nothing open is ignored rather than counted below
        // zero.
        open = text[i + 2] == '\xA9' ? (open > 0 ? open - 1 : 0) : open + 1;
        i += n;
      } else {
        ++i;
      }
    }
    const std::size_t tail = std::string_view("…").size() + open * kPdi.size();
    // At cut 0 nothing is open and the answer is "…" alone, even if max_bytes is below its 3
    // bytes.
    if (cut + tail <= max_bytes || cut == 0) {
      text.resize(cut);
      text += "…";
      for (std::size_t k = 0; k < open; ++k) text += kPdi;
      return text;
    }
    // With max_bytes 100 and one isolate open the tail takes 3 + 3 bytes, so a cut at 100 moves to
    // 94. Where that would not shrink the cut it goes back by one, so the loop ends.
    cut = tail <= max_bytes && max_bytes - tail < cut ? max_bytes - tail : cut - 1;
  }
}

std::string bounded_refusal(std::string text) {
  return bounded_text(std::move(text), kRefusalBytes);
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    bool valid = false;
    std::size_t n = utf8_step(bytes, i, &valid);
    if (valid) {
      out.append(bytes.substr(i, n));
    } else {
      // U+FFFD in UTF-8, once for the whole ill-formed piece that n covers.
      out += "\xEF\xBF\xBD";
    }
    i += n;
  }
  return out;
}

bool valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    bool valid = false;
    i += utf8_step(bytes, i, &valid);
    if (!valid) return false;
  }
  return true;
}

// File names need not be UTF-8, and different names can give the same text here, so the result is
// for showing and not for opening the file.
std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

// Characters are code points: a letter with a separate combining accent counts as two.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(s.substr(0, i));
}

// Problems past the limit are counted but not stored, which bounds the memory of a long run of
// failures.
void ProblemList::add(std::string problem) {
  if (kept_.size() < kListedProblems) kept_.push_back(std::move(problem));
  ++count_;
}

std::vector<std::string> ProblemList::listed() const {
  std::vector<std::string> out = kept_;
  // With three more problems added than are kept, the list ends in "and 3 more".
  if (count_ > kept_.size())
    out.push_back("and " + std::to_string(count_ - kept_.size()) + " more");
  return out;
}

std::string ProblemList::joined() const {
  std::string out;
  for (const std::string& p : listed()) {
    if (!out.empty()) out += "; ";
    out += p;
  }
  return out;
}

// Touches A to Z whatever the locale; bytes of longer UTF-8 characters are left alone, so the text
// stays valid.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view trim(std::string_view s) {
  std::size_t len = 0;
  while (!s.empty() && is_space_at(s, 0, &len)) s.remove_prefix(len);
  // From the back: find the last char start that is not a space.
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // The space must reach the very end: for a blank followed by a stray continuation byte, start
    // lands on the blank but len is 1, so nothing is removed.
    if (is_space_at(s, start, &len) && start + len == s.size()) {
      s.remove_suffix(len);
    } else {
      break;
    }
  }
  return s;
}

// Answers 0 at or past the end too, so callers need no bounds test of their own.
std::size_t white_space_len(std::string_view s, std::size_t i) {
  std::size_t len = 0;
  return i < s.size() && is_space_at(s, i, &len) ? len : 0;
}

std::string remove_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = white_space_len(s, i);
    if (len > 0) {
      i += len;
    } else {
      out += s[i++];
    }
  }
  return out;
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  // Texts of different length return at once, so the time taken can tell the length.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered over all bytes; returning at the first would make the time depend on
  // where the texts part.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace kivo

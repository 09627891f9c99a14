// Small text helpers shared by every room.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// Valid UTF-8 as is; each maximal invalid byte sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool valid_utf8(std::string_view bytes);
// A path as operator text (paths are bytes on Linux).
std::string path_text(const std::filesystem::path& p);

std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
// The value of one hexadecimal digit (either case), or -1.
int hex_value(char c);
// Strips white space (Unicode's White_Space property) from both ends.
std::string_view trim(std::string_view s);
// The length of the white-space character (as trim() knows them) that starts at s[i], or 0.
std::size_t white_space_len(std::string_view s, std::size_t i);
// s with every white-space character removed, the rest kept in order.
std::string remove_white_space(std::string_view s);
// The first `n` characters of UTF-8 text (a character: a byte and the continuation bytes after
// it), so a cut never splits one.
std::string first_chars(std::string_view s, std::size_t n);
// Characters of a value that a refusal or a problem quotes.
inline constexpr std::size_t kQuotedChars = 40;
// A value from a request (a name, a key, a pattern, a date) as every message quotes it: without
// its own bidi controls (U+202A..U+202E, U+2066..U+2069), its first kQuotedChars characters with
// "…" when it goes on, marked as mark_name() marks a name, so no message repeats a long request
// or leaves an embedding, override or isolate of the request's open. An empty value gives "".
std::string quoted_value(std::string_view value);
// Characters of a path that a refusal or a problem quotes.
inline constexpr std::size_t kQuotedPathChars = 80;
// A path from a request as every message quotes it: as quoted_value(), but a long path keeps its
// last kQuotedPathChars characters, which name the folder, with "…" before them.
std::string quoted_path(std::string_view path);
std::string quoted_path(const std::string& path);
std::string quoted_path(const std::filesystem::path& p);
// Text of at most `max_bytes`: a longer one is cut at a character and ends with "…", closing an
// isolate the cut left open.
std::string bounded_text(std::string text, std::size_t max_bytes);
// Bytes a refusal may take at most.
inline constexpr std::size_t kRefusalBytes = 1024;
// A refusal as it goes back to the page: bounded_text() at kRefusalBytes.
std::string bounded_refusal(std::string text);

// The problems one message lists: the first kListedProblems in full, the others only counted.
inline constexpr std::size_t kListedProblems = 10;
class ProblemList {
 public:
  void add(std::string problem);
  bool empty() const { return count_ == 0; }
  // The problems kept, then "and N more" when there were others.
  std::vector<std::string> listed() const;
  // listed(), joined by "; ".
  std::string joined() const;

 private:
  std::vector<std::string> kept_;
  std::size_t count_ = 0;
};

// A name or a path inside a message for the operator (a warning, an error, a note), set apart
// from the message's own words: U+2068 (first-strong isolate) before it and U+2069 (pop
// directional isolate) after it. Every name or path a message gives, quoted between ' and ' or
// not, goes through mark_name() or mark_path() where the message is built. The page and the
// session report show each marked part in an isolate of its own (a path's names each on their
// own), so a bidi control inside a name reorders that name only; any other reader that shows the
// text isolates it too. The name's own isolate controls U+2066..U+2069, which would end the mark
// early, are carried inside it as U+E0001 (a language tag, which readers do not draw) and the tag
// digit 0 to 3, and a U+E0001 of the name's own is doubled, so plain_text() gives the name back
// as it was. An empty name gives an empty text.
std::string mark_name(std::string_view name);
std::string mark_path(const std::filesystem::path& p);
// A message as stored files keep it (the transfer log, logs): without the marks of mark_name(),
// each marked name as it was given; nothing outside the marks changes.
std::string plain_text(std::string_view message);
// A message or a name as a reader shows it inside an isolate of its own: plain_text() without
// any isolate control, a mark's or a name's own, which would end that isolate early.
std::string shown_text(std::string_view message);
// Equal texts, compared in a time that does not depend on where they differ (for secrets).
bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace kivo

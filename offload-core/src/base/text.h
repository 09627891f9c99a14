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
// A value from a request (a name, a key, a pattern, a date) as every message quotes it: its
// first kQuotedChars characters, with "…" when it goes on, so no message repeats a long request.
// A name the operator gave is marked too: mark_name(quoted_value(name)).
std::string quoted_value(std::string_view value);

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
// directional isolate) after it, with the isolate controls U+2066..U+2069 of its own left out,
// since they would end the mark early. Every name or path a message gives, quoted between ' and '
// or not, goes through mark_name() or mark_path() where the message is built. The page and the
// session report show each marked part in an isolate of its own (a path's names each on their
// own), so a bidi control inside a name reorders that name only; any other reader that shows the
// text isolates it too. An empty name gives an empty text.
std::string mark_name(std::string_view name);
std::string mark_path(const std::filesystem::path& p);
// A message as stored files keep it (the transfer log, logs): without the marks of mark_name(),
// that is without any U+2066..U+2069.
std::string plain_text(std::string_view message);
// Equal texts, compared in a time that does not depend on where they differ (for secrets).
bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace kivo

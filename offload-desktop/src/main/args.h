// Named arguments of a command: their kinds, how each is read from the argument object, and the
// refusal text when one cannot be read.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "main/json.h"
#include "main/requests.h"

namespace kivo::main {

enum class ArgKind {
  kText,
  kTextList,
  kPath,             // an absolute path of at most kPathBytes
  kPathList,         // a text list of such paths
  kPathOrBlankList,  // a text list of such paths and blank texts
  kPaddedPathList,   // the same, each path checked without the blanks around it
  kOptPath,          // such a path; missing, null or "": none
  kBool,
  kNumber,      // any JSON number, as a double
  kWhole,       // 0 to 2^64 - 1
  kSmallWhole,  // 0 to 255
  kOptText,     // missing or null: none
  kOptWhole,
  kOptBool,  // missing or null: false
  kOffloadReq,
  kLayoutFields,
  kSessionReport,
  kWindow,  // the calling window: never read from the arguments
  kApp,     // the application handle: never read from the arguments
};

// Bounds far past any real request. A path is refused above the system's own limit (PATH_MAX
// counts the terminating NUL), before anything looks at it; the texts and lists a settings
// command keeps are bounded so the settings file stays small.
inline constexpr std::size_t kPathBytes = PATH_MAX - 1;
inline constexpr std::size_t kNameBytes = 255;   // a file name, a feature id, a layout name
inline constexpr std::size_t kTextBytes = 4096;  // a label, a client name, a push topic
inline constexpr std::size_t kPathItems = 64;    // destinations kept in the settings
inline constexpr std::size_t kNameItems = 256;   // names kept in the settings
// Lists of work: each path of a probe or a walk gets a thread of its own, each destination of a
// run a writer and a reader per file, so these are refused past any real request.
inline constexpr std::size_t kCardDestinations = 64;  // of one card: a handful in real use
// The cards of one session, or the destinations of its cards with the drives they lie on.
inline constexpr std::size_t kSessionItems = 256;
// The warnings of a session's cards: a few each in real use, one per file of a card whose files
// changed under the copy. Every destination's report holds them all.
inline constexpr std::size_t kReportNotes = std::size_t{1} << 16;
// Containers nested deeper than this inside one argument are refused.
inline constexpr std::size_t kMaxNesting = 64;

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  std::size_t max_bytes = 0;  // of each text; 0: no bound of its own (a path has kPathBytes)
  std::size_t max_items = 0;  // of a list; 0: none
};

// One value's decoders; the error is the reason of the argument error. A text holding a NUL
// character is refused: every system call would see only the part before it. A path must be
// absolute: a relative one would be looked up in the program's working folder. A list longer
// than `max_items` (0: no bound) is refused before its elements are read.
std::expected<std::string, std::string> decode_text(const Json& j);
std::expected<std::vector<std::string>, std::string> decode_text_list(const Json& j,
                                                                      std::size_t max_items = 0);
// A text of at most `max_bytes`.
std::expected<std::string, std::string> decode_text_within(const Json& j, std::size_t max_bytes);
std::expected<std::string, std::string> decode_path(const Json& j);
std::expected<std::vector<std::string>, std::string> decode_path_list(const Json& j,
                                                                      std::size_t max_items = 0);
// A path, or a blank text where the field may name none.
std::expected<std::string, std::string> decode_path_or_blank(const Json& j);
std::expected<std::vector<std::string>, std::string> decode_path_or_blank_list(
    const Json& j, std::size_t max_items = 0);
// The same, for a command that takes each path without the blanks around it.
std::expected<std::vector<std::string>, std::string> decode_padded_path_list(
    const Json& j, std::size_t max_items = 0);
// The refusal of a list past its bound.
std::expected<void, std::string> within_items(const Json& j, std::size_t max_items);
std::expected<bool, std::string> decode_bool(const Json& j);
std::expected<double, std::string> decode_number(const Json& j);
std::expected<std::uint64_t, std::string> decode_whole(const Json& j);
std::expected<std::uint8_t, std::string> decode_small_whole(const Json& j);

// The reason a value nested deeper than kMaxNesting is refused with.
std::string too_deep_reason();

// "invalid args `KEY` for command `NAME`: REASON"; a key that comes from the request is given
// as quoted_value() quotes it.
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

using ArgValue =
    std::variant<std::monostate, std::string, std::vector<std::string>, bool, double, std::uint64_t,
                 std::optional<std::string>, std::optional<std::uint64_t>, OffloadReq, LayoutFields,
                 report::SessionReport>;

// The decoded arguments of one call, by key. Asking for a key the command's table does not list,
// or with another kind, is a programming error.
class Args {
 public:
  const std::string& text(std::string_view key) const { return get<std::string>(key); }
  const std::vector<std::string>& texts(std::string_view key) const {
    return get<std::vector<std::string>>(key);
  }
  bool flag(std::string_view key) const { return get<bool>(key); }
  double number(std::string_view key) const { return get<double>(key); }
  std::uint64_t whole(std::string_view key) const { return get<std::uint64_t>(key); }
  const std::optional<std::string>& opt_text(std::string_view key) const {
    return get<std::optional<std::string>>(key);
  }
  const std::optional<std::uint64_t>& opt_whole(std::string_view key) const {
    return get<std::optional<std::uint64_t>>(key);
  }
  const OffloadReq& offload_req(std::string_view key) const { return get<OffloadReq>(key); }
  const LayoutFields& layout_fields(std::string_view key) const { return get<LayoutFields>(key); }
  const report::SessionReport& session_report(std::string_view key) const {
    return get<report::SessionReport>(key);
  }

  void add(std::string_view key, ArgValue v) { values_.emplace_back(key, std::move(v)); }

 private:
  template <class T>
  const T& get(std::string_view key) const;
  std::vector<std::pair<std::string_view, ArgValue>> values_;
};

template <class T>
const T& Args::get(std::string_view key) const {
  for (const auto& [k, v] : values_) {
    if (k == key) return std::get<T>(v);
  }
  std::abort();  // the command's table has no such argument
}

// Reads the arguments in table order; the first that cannot be read refuses the call with the
// argument error (kind kInvalidInput): a missing key, a value of another kind, a NUL in a text,
// a relative path, a text or list past its bound, or nesting deeper than kMaxNesting. Keys the
// table does not list are ignored; an argument object that is not an object has no keys.
Result<Args> read_args(std::string_view command, std::span<const ArgSpec> specs, const Json& args);

}  // namespace kivo::main

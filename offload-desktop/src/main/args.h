// Named arguments of a command: their kinds, how each is read from the argument object, and the
// refusal text when one cannot be read.
#pragma once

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
  kBool,
  kNumber,      // any JSON number, as a double
  kWhole,       // 0 to 2^64 - 1
  kSmallWhole,  // 0 to 255
  kOptText,     // missing or null: none
  kOptWhole,
  kOptBool,  // missing or null: false
  kOffloadReq,
  kLayoutFields,
  kSessionReport,  // an object or an array, kept as JSON for the report's own decoder
  kWindow,         // the calling window: never read from the arguments
  kApp,            // the application handle: never read from the arguments
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

// One value's decoders; the error is the reason of the argument error.
std::expected<std::string, std::string> decode_text(const Json& j);
std::expected<std::vector<std::string>, std::string> decode_text_list(const Json& j);
std::expected<bool, std::string> decode_bool(const Json& j);
std::expected<double, std::string> decode_number(const Json& j);
std::expected<std::uint64_t, std::string> decode_whole(const Json& j);
std::expected<std::uint8_t, std::string> decode_small_whole(const Json& j);

// "invalid args `KEY` for command `NAME`: REASON".
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

using ArgValue = std::variant<std::monostate, std::string, std::vector<std::string>, bool, double,
                              std::uint64_t, std::optional<std::string>,
                              std::optional<std::uint64_t>, OffloadReq, LayoutFields, Json>;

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
  const Json& record(std::string_view key) const { return get<Json>(key); }

  void add(std::string_view key, ArgValue v) { values_.emplace_back(key, std::move(v)); }

 private:
  template <class T>
  const T& get(std::string_view key) const;
  std::vector<std::pair<std::string_view, ArgValue>> values_;
};

// Reads the arguments in table order; the first that cannot be read refuses the call with the
// argument error (kind kInvalidInput). Keys the table does not list are ignored; an argument
// object that is not an object has no keys.
template <class T>
const T& Args::get(std::string_view key) const {
  for (const auto& [k, v] : values_) {
    if (k == key) return std::get<T>(v);
  }
  std::abort();  // the command's table has no such argument
}

Result<Args> read_args(std::string_view command, std::span<const ArgSpec> specs, const Json& args);

}  // namespace kivo::main

// JSON as the command layer reads and writes it.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::main {

// What the page sends; key order does not matter.
using Json = nlohmann::json;
// What we send: keys stay in the order written.
using OrderedJson = nlohmann::ordered_json;

// Compact text; bytes that are not UTF-8 become U+FFFD rather than failing the answer.
std::string dump(const OrderedJson& j);
std::string dump(const Json& j);

// A JSON value described for an argument refusal: "integer `5`", "string \"x\"", "map"... A
// string is quoted as quoted_value cuts it.
std::string describe(const Json& j);

// JSON text parsed with its nesting bounded: the parse stops at the first array or object
// nested deeper than `max_depth` (the outermost value is at depth 1), so nothing past the bound
// is read or built, however deep the text goes on.
struct BoundedParse {
  Json value;  // discarded when the text is not JSON or nests too deep
  bool too_deep = false;
  // Too deep inside an outermost object: the key of its member that holds the deep part.
  std::optional<std::string> member;
};
BoundedParse parse_bounded(std::string_view text, std::size_t max_depth);

}  // namespace kivo::main

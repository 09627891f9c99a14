// JSON as the command layer reads and writes it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kivo::main {

// What the page sends; key order does not matter.
using Json = nlohmann::json;
// What we send: keys stay in the order written.
using OrderedJson = nlohmann::ordered_json;

// Compact text; bytes that are not UTF-8 become U+FFFD rather than failing the answer.
std::string dump(const OrderedJson& j);
std::string dump(const Json& j);

// A JSON value described for an argument refusal: "integer `5`", "string \"x\"", "map"...
std::string describe(const Json& j);

}  // namespace kivo::main

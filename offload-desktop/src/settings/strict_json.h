// JSON for the records we keep. The reader is strict: standard JSON only, no key twice in a
// record, and typed reads that take a value only when it has its field's exact JSON type. The
// writer puts every field of a record in its order.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kivo::settings {

using Json = nlohmann::json;

// The whole text must be one JSON value with only white space around it. Errors carry a
// description of the first problem found.
//
// A key that stands twice in an object is not an error yet: the value of a key the record does
// not have is skipped whatever it holds. The object is marked instead, under a key no JSON text
// can spell (it is not UTF-8), and read_record refuses a marked object.
Result<Json> parse_strict_json(std::string_view text);
inline constexpr std::string_view kDuplicateKeyMark =
    "\xFF"
    "duplicate";

// Typed reads of one value; `key` names the field in the error.
Status read_value(const Json& v, std::string& out, std::string_view key);
Status read_value(const Json& v, bool& out, std::string_view key);
Status read_value(const Json& v, std::uint64_t& out, std::string_view key);
Status read_value(const Json& v, std::uint32_t& out, std::string_view key);

template <class T>
Status read_value(const Json& v, std::vector<T>& out, std::string_view key) {
  if (!v.is_array()) {
    return fail(Error::other("invalid type: " + std::string(v.type_name()) +
                             ", expected a list for `" + std::string(key) + "`"));
  }
  out.clear();
  out.reserve(v.size());
  for (const Json& e : v) {
    T item{};
    if (Status s = read_value(e, item, key); !s) return s;
    out.push_back(std::move(item));
  }
  return {};
}

// A record type R offers visit_fields(r, f), which calls f(key, field, required) for each field
// in the record's order. read_record fills the fields of `r` that the value holds and leaves the
// others as the caller set them; a required field that is missing fails. The value is an object
// (keys matched exactly, other keys skipped) or, with `allow_array`, an array of the values in
// field order.
template <class R>
Status read_record(const Json& v, R& r, bool allow_array) {
  Status st;
  if (v.is_object()) {
    if (auto dup = v.find(std::string(kDuplicateKeyMark)); dup != v.end()) {
      return fail(Error::other("duplicate field `" + dup->get<std::string>() + "`"));
    }
    visit_fields(r, [&](std::string_view key, auto& field, bool required) {
      if (!st) return;
      auto it = v.find(std::string(key));
      if (it == v.end()) {
        if (required) st = fail(Error::other("missing field `" + std::string(key) + "`"));
        return;
      }
      st = read_value(*it, field, key);
    });
    return st;
  }
  if (v.is_array() && allow_array) {
    std::size_t count = 0;
    visit_fields(r, [&](std::string_view, auto&, bool) { ++count; });
    if (v.size() > count) {
      return fail(Error::other("invalid length " + std::to_string(v.size()) +
                               ", expected at most " + std::to_string(count) + " elements"));
    }
    std::size_t i = 0;
    visit_fields(r, [&](std::string_view key, auto& field, bool required) {
      std::size_t at = i++;
      if (!st) return;
      if (at < v.size()) {
        st = read_value(v[at], field, key);
      } else if (required) {
        st = fail(Error::other("invalid length " + std::to_string(v.size()) + ", missing field `" +
                               std::string(key) + "`"));
      }
    });
    return st;
  }
  return fail(Error::other("invalid type: " + std::string(v.type_name()) + ", expected " +
                           (allow_array ? "an object or an array" : "an object")));
}

using OrderedJson = nlohmann::ordered_json;

inline OrderedJson to_json_value(const std::string& v) { return v; }
inline OrderedJson to_json_value(bool v) { return v; }
inline OrderedJson to_json_value(std::uint64_t v) { return v; }
inline OrderedJson to_json_value(std::uint32_t v) { return v; }

template <class T>
OrderedJson to_json_value(const std::vector<T>& list) {
  OrderedJson out = OrderedJson::array();
  for (const T& v : list) out.push_back(to_json_value(v));
  return out;
}

template <class R>
OrderedJson record_to_json(const R& r) {
  OrderedJson out = OrderedJson::object();
  visit_fields(r, [&](std::string_view key, const auto& field, bool) {
    out[std::string(key)] = to_json_value(field);
  });
  return out;
}

// Texts that are not UTF-8 are written with U+FFFD in place of the bad bytes.
inline std::string dump_json(const OrderedJson& j, int indent = -1) {
  return j.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace kivo::settings

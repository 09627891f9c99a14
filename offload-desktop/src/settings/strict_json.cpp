#include "settings/strict_json.h"

#include <limits>
#include <utility>

namespace kivo::settings {

namespace {

// Deeper nesting than any record of ours is refused before it can exhaust the stack.
constexpr std::size_t kMaxDepth = 128;

// Builds the value like the library's own reader; an object in which a key stands twice keeps
// the last value and is marked with the first such key.
class StrictBuilder {
 public:
  bool null() { return put(Json(nullptr)) != nullptr; }
  bool boolean(bool b) { return put(Json(b)) != nullptr; }
  bool number_integer(Json::number_integer_t n) { return put(Json(n)) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t n) { return put(Json(n)) != nullptr; }
  bool number_float(Json::number_float_t f, const std::string&) { return put(Json(f)) != nullptr; }
  bool string(std::string& s) { return put(Json(std::move(s))) != nullptr; }
  bool binary(Json::binary_t&) {
    error_ = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool key(std::string& k) {
    Json& object = *open_.back();
    if (object.contains(k) && !object.contains(std::string(kDuplicateKeyMark))) {
      object[std::string(kDuplicateKeyMark)] = k;
    }
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const Json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string_view what = e.what();
    if (auto at = what.find("] "); !what.empty() && what.front() == '[' && at != what.npos) {
      what.remove_prefix(at + 2);
    }
    error_ = what;
    return false;
  }

  Json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  // Containers below an open one never grow while it is open, so the pointers stay valid.
  Json* put(Json v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }
  bool open(Json v) {
    if (open_.size() >= kMaxDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    open_.push_back(put(std::move(v)));
    return true;
  }

  Json root_;
  std::vector<Json*> open_;
  std::string key_;
  std::string error_;
};

Error type_error(const Json& v, const char* expected, std::string_view key) {
  return Error::other("invalid type: " + std::string(v.type_name()) + ", expected " + expected +
                      " for `" + std::string(key) + "`");
}

Error value_error(const Json& v, const char* expected, std::string_view key) {
  return Error::other("invalid value: " + v.dump() + ", expected " + expected + " for `" +
                      std::string(key) + "`");
}

}  // namespace

Result<Json> parse_strict_json(std::string_view text) {
  StrictBuilder b;
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &b, Json::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    return fail(Error::other(e.what()));
  }
  if (!ok) return fail(Error::other(b.error().empty() ? "unparsable JSON" : b.error()));
  return std::move(b.root());
}

Status read_value(const Json& v, std::string& out, std::string_view key) {
  if (!v.is_string()) return fail(type_error(v, "a string", key));
  out = v.get_ref<const std::string&>();
  return {};
}

Status read_value(const Json& v, bool& out, std::string_view key) {
  if (!v.is_boolean()) return fail(type_error(v, "a boolean", key));
  out = v.get<bool>();
  return {};
}

Status read_value(const Json& v, std::uint64_t& out, std::string_view key) {
  // A negative number, a fraction, an exponent form or a number past 2^64 - 1 (which the
  // library reads as a float) is refused.
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return {};
  }
  if (v.is_number()) return fail(value_error(v, "an unsigned 64-bit integer", key));
  return fail(type_error(v, "an unsigned integer", key));
}

Status read_value(const Json& v, std::uint32_t& out, std::string_view key) {
  std::uint64_t wide = 0;
  if (Status s = read_value(v, wide, key); !s) return s;
  if (wide > std::numeric_limits<std::uint32_t>::max()) {
    return fail(value_error(v, "an unsigned 32-bit integer", key));
  }
  out = static_cast<std::uint32_t>(wide);
  return {};
}

}  // namespace kivo::settings

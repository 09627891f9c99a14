#include "main/json.h"

#include <vector>

#include "base/text.h"

namespace kivo::main {

namespace {

// Builds the value as the parser reads it, keeping the open arrays and objects on a stack of
// its own; refuses to open one past the bound, which ends the parse there.
class BoundedBuilder final : public nlohmann::json_sax<Json> {
 public:
  BoundedBuilder(BoundedParse& out, std::size_t max_depth) : out_(out), max_depth_(max_depth) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t&) override { return false; }  // never in JSON text
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    if (open_.size() == 1) top_key_ = key_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) override {
    return false;
  }

 private:
  // Where the next value goes: the root, the end of the open array, or the open object's key
  // (a repeated key keeps its last value, as the plain parser does).
  Json& place(Json v) {
    if (open_.empty()) {
      out_.value = std::move(v);
      return out_.value;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return parent.back();
    }
    Json& slot = parent[key_];
    slot = std::move(v);
    return slot;
  }
  bool put(Json v) {
    place(std::move(v));
    return true;
  }
  bool open(Json v) {
    if (open_.size() >= max_depth_) {
      out_.too_deep = true;
      if (!open_.empty() && open_.front()->is_object()) out_.member = top_key_;
      return false;
    }
    open_.push_back(&place(std::move(v)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  BoundedParse& out_;
  std::size_t max_depth_;
  std::vector<Json*> open_;  // each inside the one before it; only the last one grows
  std::string key_, top_key_;
};

}  // namespace

std::string dump(const OrderedJson& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump(const Json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string describe(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean `" + dump(j) + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + dump(j) + "`";
    case Json::value_t::number_float:
      return "floating point `" + dump(j) + "`";
    case Json::value_t::string:
      return "string " + dump(Json(quoted_value(j.get_ref<const std::string&>())));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

BoundedParse parse_bounded(std::string_view text, std::size_t max_depth) {
  BoundedParse out;
  BoundedBuilder builder(out, max_depth);
  if (!Json::sax_parse(text, &builder)) out.value = Json(Json::value_t::discarded);
  return out;
}

}  // namespace kivo::main

#include "settings/settings.h"

#include "settings/strict_json.h"

namespace kivo::settings {

namespace {

nlohmann::ordered_json to_json(const std::string& v) { return v; }
nlohmann::ordered_json to_json(bool v) { return v; }
nlohmann::ordered_json to_json(std::uint64_t v) { return v; }

template <class R>
nlohmann::ordered_json record_json(const R& r);

nlohmann::ordered_json to_json(const HiddenDrive& v) { return record_json(v); }
nlohmann::ordered_json to_json(const WrappedCard& v) { return record_json(v); }
nlohmann::ordered_json to_json(const CustomLayout& v) { return record_json(v); }

template <class T>
nlohmann::ordered_json to_json(const std::vector<T>& list) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const T& v : list) out.push_back(to_json(v));
  return out;
}

template <class R>
nlohmann::ordered_json record_json(const R& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  visit_fields(r, [&](std::string_view key, const auto& field, bool) {
    out[std::string(key)] = to_json(field);
  });
  return out;
}

}  // namespace

// The entries of the lists, for read_record's look-up by type.
Status read_value(const Json& v, HiddenDrive& out, std::string_view) {
  return read_record(v, out, true);
}
Status read_value(const Json& v, WrappedCard& out, std::string_view) {
  return read_record(v, out, true);
}
Status read_value(const Json& v, CustomLayout& out, std::string_view) {
  return read_record(v, out, true);
}

Settings default_settings() { return Settings{}; }

Result<Settings> parse_settings(std::string_view text) {
  auto json = parse_strict_json(text);
  if (!json) return fail(json.error());
  if (!json->is_object() && !json->is_array()) {
    return fail(Error::other("invalid type: " + std::string(json->type_name()) +
                             ", expected an object or an array"));
  }
  // A key the file lacks takes its missing-key value: the fresh one, except queue_mode, which is
  // then filled from auto_queue.
  Settings s;
  s.queue_mode.clear();
  if (Status st = read_record(*json, s, true); !st) return fail(st.error());
  return s;
}

nlohmann::ordered_json settings_to_json(const Settings& s) { return record_json(s); }

std::string settings_json(const Settings& s) {
  return settings_to_json(s).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kivo::settings

#include "settings/settings.h"

#include "settings/strict_json.h"

namespace kivo::settings {

// The entries of the lists, for the record reader and writer's look-up by type.
Status read_value(const Json& v, HiddenDrive& out, std::string_view) {
  return read_record(v, out, true);
}
Status read_value(const Json& v, WrappedCard& out, std::string_view) {
  return read_record(v, out, true);
}
Status read_value(const Json& v, CustomLayout& out, std::string_view) {
  return read_record(v, out, true);
}
OrderedJson to_json_value(const HiddenDrive& v) { return record_to_json(v); }
OrderedJson to_json_value(const WrappedCard& v) { return record_to_json(v); }
OrderedJson to_json_value(const CustomLayout& v) { return record_to_json(v); }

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

nlohmann::ordered_json settings_to_json(const Settings& s) { return record_to_json(s); }

std::string settings_json(const Settings& s) { return dump_json(settings_to_json(s), 2); }

}  // namespace kivo::settings

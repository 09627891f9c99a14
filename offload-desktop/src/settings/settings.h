// The settings record: the operator's stored configuration and the program's small memory
// between runs, kept as one JSON object in "settings.json".
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace kivo::settings {

struct HiddenDrive {
  std::string key;    // the drive's hide key
  std::string label;  // the name the Settings screen shows
  friend bool operator==(const HiddenDrive&, const HiddenDrive&) = default;
};

struct WrappedCard {
  std::string label;
  std::uint64_t size_bytes = 0;
  std::string content;
  std::uint64_t wrapped_at = 0;  // seconds since 1970
  bool no_backup = false;
  friend bool operator==(const WrappedCard&, const WrappedCard&) = default;
};

struct CustomLayout {
  std::string name;
  std::string pattern;
  friend bool operator==(const CustomLayout&, const CustomLayout&) = default;
};

// The fields in the order of the file's keys.
struct Settings {
  std::vector<std::string> destinations;
  std::vector<std::string> clients;
  std::vector<std::string> projects;
  std::string ntfy_topic;
  bool update_check = true;
  std::uint64_t last_update_check = 0;
  bool card_log = false;
  bool setup_done = false;
  std::vector<std::string> seen_features;
  std::string latest_seen;
  std::string latest_url;
  bool auto_queue = true;
  std::string queue_mode = "after";
  std::string cards_at_a_time = "one";
  std::string date_format;
  std::vector<HiddenDrive> hidden_drives;
  bool fake_format = false;
  std::vector<WrappedCard> wrapped_cards;
  std::vector<std::string> installers_offered;
  bool wrap_single_copy = false;
  std::string layout_preset = "full";
  std::string theme = "system";
  std::string surface = "flat";
  std::string custom_layout_name;
  std::string custom_layout_pattern;
  std::vector<CustomLayout> custom_layouts;
  std::vector<std::string> hidden_layouts;
  std::vector<std::string> usual_destinations;
  std::string card_contents = "full";
  std::string updates_email;
  bool updates_asked = false;
  std::uint64_t verified_offloads = 0;
  bool rated = false;
  std::uint64_t rate_asked_at = 0;
  std::string report_paper = "a4";
  friend bool operator==(const Settings&, const Settings&) = default;
};

// Calls f(key, field, required) for every field, in the file's order.
template <class S, class F>
requires std::is_same_v<std::remove_const_t<S>, Settings>
void visit_fields(S& s, F&& f) {
  f("destinations", s.destinations, false);
  f("clients", s.clients, false);
  f("projects", s.projects, false);
  f("ntfy_topic", s.ntfy_topic, false);
  f("update_check", s.update_check, false);
  f("last_update_check", s.last_update_check, false);
  f("card_log", s.card_log, false);
  f("setup_done", s.setup_done, false);
  f("seen_features", s.seen_features, false);
  f("latest_seen", s.latest_seen, false);
  f("latest_url", s.latest_url, false);
  f("auto_queue", s.auto_queue, false);
  f("queue_mode", s.queue_mode, false);
  f("cards_at_a_time", s.cards_at_a_time, false);
  f("date_format", s.date_format, false);
  f("hidden_drives", s.hidden_drives, false);
  f("fake_format", s.fake_format, false);
  f("wrapped_cards", s.wrapped_cards, false);
  f("installers_offered", s.installers_offered, false);
  f("wrap_single_copy", s.wrap_single_copy, false);
  f("layout_preset", s.layout_preset, false);
  f("theme", s.theme, false);
  f("surface", s.surface, false);
  f("custom_layout_name", s.custom_layout_name, false);
  f("custom_layout_pattern", s.custom_layout_pattern, false);
  f("custom_layouts", s.custom_layouts, false);
  f("hidden_layouts", s.hidden_layouts, false);
  f("usual_destinations", s.usual_destinations, false);
  f("card_contents", s.card_contents, false);
  f("updates_email", s.updates_email, false);
  f("updates_asked", s.updates_asked, false);
  f("verified_offloads", s.verified_offloads, false);
  f("rated", s.rated, false);
  f("rate_asked_at", s.rate_asked_at, false);
  f("report_paper", s.report_paper, false);
}

template <class S, class F>
requires std::is_same_v<std::remove_const_t<S>, HiddenDrive>
void visit_fields(S& d, F&& f) {
  f("key", d.key, true);
  f("label", d.label, true);
}

template <class S, class F>
requires std::is_same_v<std::remove_const_t<S>, WrappedCard>
void visit_fields(S& c, F&& f) {
  f("label", c.label, true);
  f("size_bytes", c.size_bytes, true);
  f("content", c.content, true);
  f("wrapped_at", c.wrapped_at, true);
  f("no_backup", c.no_backup, false);
}

template <class S, class F>
requires std::is_same_v<std::remove_const_t<S>, CustomLayout>
void visit_fields(S& l, F&& f) {
  f("name", l.name, true);
  f("pattern", l.pattern, true);
}

// A fresh record.
Settings default_settings();

// Reads a settings text (an object, or an array of the values in field order) strictly: any
// broken rule refuses the whole text, with a description of the first problem found.
Result<Settings> parse_settings(std::string_view text);

// The record as a JSON object with every key in order (also the page's copy of the settings).
nlohmann::ordered_json settings_to_json(const Settings& s);
// The file's form: pretty, two spaces per level, no line break after the final "}".
std::string settings_json(const Settings& s);

}  // namespace kivo::settings

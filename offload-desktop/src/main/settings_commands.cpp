/*
 * Turns command arguments into changes of the settings record: arguments are normalised, then a
 * callback given to change_settings edits the fields, and what the callback returns becomes the
 * answer. Setters of a single field share store, and those with a fixed set of choices go through
 * one_of, which replaces unknown text with a default instead of refusing it. Lists that take new
 * entries are cut back inside the same callback, before the record is saved.
 */
#include "main/settings_commands.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <unordered_set>

#include "base/text.h"
#include "main/answers.h"
#include "main/hide_key.h"
#include "settings/recent.h"
#include "settings/settings_file.h"

namespace kivo::main {

namespace {

using settings::Settings;

// Names kept in the recent-name lists of the session fields.
constexpr std::size_t kRecentNames = 30;

// The change that sets one field to a value worked out before the file is read.
template <class T>
Result<OrderedJson> store(T Settings::*field, T value) {
  // The lambda borrows `field` and `value`, which works because change_settings runs it before
  // store returns. Moving the value out makes the callback good for a single run.
  return change_settings([&](Settings& s) -> Result<OrderedJson> {
    s.*field = std::move(value);
    return nullptr;
  });
}

// `text` when it is exactly one of `allowed`, else `otherwise`.
std::string one_of(const std::string& text, std::initializer_list<const char*> allowed,
                   const char* otherwise) {
  // Compares byte for byte, without trimming or folding case: "Dark" and " dark" both miss "dark"
  // and give the fallback.
  for (const char* a : allowed) {
    if (text == a) return text;
  }
  return otherwise;
}

}  // namespace

void add_missing(std::vector<std::string>& list, const std::vector<std::string>& items,
                 std::size_t keep) {
  // The views point into the strings of `list` and `items`, so new items wait in `added`: growing
  // `list` inside the loop could move its strings and leave the views dangling.
  std::unordered_set<std::string_view> held(list.begin(), list.end());
  std::vector<std::string> added;
  for (const std::string& item : items) {
    // The insert fails both for an item already in `list` and for a repeat within `items`, so "a",
    // "a", "b" adds "a" and "b".
    if (held.insert(item).second) added.push_back(item);
  }
  list.insert(list.end(), std::make_move_iterator(added.begin()),
              std::make_move_iterator(added.end()));
  // Cutting after the append drops the oldest entries: 256 held plus one new with a `keep` of 256
  // loses the first.
  keep_newest(list, keep);
}

Result<OrderedJson> change_settings(
    const std::function<Result<OrderedJson>(settings::Settings&)>& change) {
  OrderedJson answer;
  // This callback can return only a Status, so the answer leaves through the captured variable.
  Status saved = settings::update_settings([&](Settings& s) -> Status {
    auto a = change(s);
    if (!a) return fail(std::move(a.error()));
    answer = std::move(*a);
    return {};
  });
  // A failed save wins over an answer the change has already given.
  if (!saved) return fail(std::move(saved.error()));
  return answer;
}

std::vector<std::string> collect_names(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const std::string& t : texts) {
    std::string_view name = trim(t);
    if (!name.empty()) out.emplace_back(name);
  }
  return out;
}

Result<OrderedJson> load_settings(const Args&, const Call&) {
  // Falls back to the defaults when the file cannot be read, where the setters refuse.
  return settings::settings_to_json(settings::settings_or_default());
}

Result<OrderedJson> set_rated(const Args& a, const Call&) {
  const bool rated = a.flag("rated");
  return change_settings([&](Settings& s) -> Result<OrderedJson> {
    s.rated = rated;
    // Set for either value of `rated`, so the count at the time of asking is kept after a "no" as
    // well.
    s.rate_asked_at = s.verified_offloads;
    return nullptr;
  });
}

Result<OrderedJson> set_theme(const Args& a, const Call&) {
  return store(&Settings::theme, one_of(a.text("theme"), {"light", "dark"}, "system"));
}

Result<OrderedJson> set_surface(const Args& a, const Call&) {
  return store(&Settings::surface, one_of(a.text("surface"), {"matte"}, "flat"));
}

Result<OrderedJson> set_queue_mode(const Args& a, const Call&) {
  const std::string mode = one_of(a.text("mode"), {"wait", "after"}, "join");
  return change_settings([&](Settings& s) -> Result<OrderedJson> {
    s.queue_mode = mode;
    // Derived from the normalised mode so the two fields agree: "wait" gives false, while an
    // unknown mode becomes "join" and gives true.
    s.auto_queue = mode == "join";
    return nullptr;
  });
}

Result<OrderedJson> set_updates_asked(const Args& a, const Call&) {
  return store(&Settings::updates_asked, a.flag("asked"));
}

Result<OrderedJson> set_setup_done(const Args& a, const Call&) {
  return store(&Settings::setup_done, a.flag("done"));
}

Result<OrderedJson> set_fake_format(const Args& a, const Call&) {
  return store(&Settings::fake_format, a.flag("enabled"));
}

Result<OrderedJson> set_card_contents(const Args& a, const Call&) {
  std::string_view text = trim(a.text("contents"));
  // More lenient than one_of: " Clips " and "MEDIA" both count as media, but "clip" does not.
  const bool media = iequals_ascii(text, "media") || iequals_ascii(text, "clips");
  return store(&Settings::card_contents, std::string(media ? "media" : "full"));
}

Result<OrderedJson> clear_history(const Args&, const Call&) {
  return change_settings([](Settings& s) -> Result<OrderedJson> {
    // Counted before the lists are emptied, since the sum is the answer.
    const std::uint64_t removed = s.clients.size() + s.projects.size();
    s.clients.clear();
    s.projects.clear();
    return removed;
  });
}

Result<OrderedJson> set_updates_email(const Args& a, const Call&) {
  const std::string& email = a.text("email");
  return change_settings([&](Settings& s) -> Result<OrderedJson> {
    s.updates_email = email;
    // Set even for an empty address: answering without one still counts as having been asked.
    s.updates_asked = true;
    return nullptr;
  });
}

Result<OrderedJson> set_wrap_single_copy(const Args& a, const Call&) {
  return store(&Settings::wrap_single_copy, a.flag("enabled"));
}

Result<OrderedJson> save_ntfy_topic(const Args& a, const Call&) {
  return store(&Settings::ntfy_topic, std::string(trim(a.text("topic"))));
}

Result<OrderedJson> set_report_paper(const Args& a, const Call&) {
  return store(&Settings::report_paper, one_of(a.text("paper"), {"letter"}, "a4"));
}

Result<OrderedJson> set_date_format(const Args& a, const Call&) {
  return store(&Settings::date_format,
               one_of(a.text("format"), {"yyyymmdd", "yymmdd", "ddmmyyyy"}, ""));
}

Result<OrderedJson> unhide_drive(const Args& a, const Call&) {
  const std::string& key = a.text("key");
  return change_settings([&](Settings& s) -> Result<OrderedJson> {
    // Removes every entry with the key, and an unknown key is no error.
    std::erase_if(s.hidden_drives, [&](const settings::HiddenDrive& d) { return d.key == key; });
    return nullptr;
  });
}

Result<OrderedJson> note_verified_offload(const Args&, const Call&) {
  return change_settings([](Settings& s) -> Result<OrderedJson> {
    // Stops at the largest value, where one more step would wrap the count to 0.
    if (s.verified_offloads < std::numeric_limits<std::uint64_t>::max()) ++s.verified_offloads;
    return s.verified_offloads;
  });
}

Result<OrderedJson> set_card_log(const Args& a, const Call&) {
  return store(&Settings::card_log, a.flag("enabled"));
}

Result<OrderedJson> hide_drive(const Args& a, const Call&) {
  const std::string key = hide_key(a.text("path"));
  const std::string& label = a.text("label");
  return change_settings([&](Settings& s) -> Result<OrderedJson> {
    const bool hidden = std::any_of(s.hidden_drives.begin(), s.hidden_drives.end(),
                                    [&](const settings::HiddenDrive& d) { return d.key == key; });
    // A key already hidden keeps its first label and its place in the list.
    if (!hidden) s.hidden_drives.push_back({key, label});
    keep_newest(s.hidden_drives, kNameItems);
    return nullptr;
  });
}

Result<OrderedJson> remember_session(const Args& a, const Call&) {
  return change_settings([&](Settings& s) -> Result<OrderedJson> {
    // Replaces the old list with the texts as sent, including empty ones and repeats.
    s.destinations = a.texts("destinations");
    // The recent lists run newest first, the reverse of the lists keep_newest trims.
    settings::push_recent(s.clients, a.text("client"), kRecentNames);
    settings::push_recent(s.projects, a.text("project"), kRecentNames);
    return nullptr;
  });
}

Result<OrderedJson> mark_features_seen(const Args& a, const Call&) {
  return change_settings([&](Settings& s) -> Result<OrderedJson> {
    add_missing(s.seen_features, a.texts("ids"), kNameItems);
    return nullptr;
  });
}

Result<OrderedJson> set_cards_at_a_time(const Args& a, const Call&) {
  return store(&Settings::cards_at_a_time, one_of(a.text("mode"), {"one"}, "all"));
}

Result<OrderedJson> set_usual_destinations(const Args& a, const Call&) {
  std::vector<std::string> paths;
  // Starting from an empty list makes this a replacement. Trimming comes first, so " /a " and "/a"
  // count as one path.
  add_missing(paths, collect_names(a.texts("paths")), kPathItems);
  return change_settings([&](Settings& s) -> Result<OrderedJson> {
    s.usual_destinations = paths;
    return to_json(paths);
  });
}

}  // namespace kivo::main

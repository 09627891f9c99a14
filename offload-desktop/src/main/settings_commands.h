// The short commands that read or change the settings record: each change reads the file afresh,
// changes its own fields and saves the whole record within the call.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "main/args.h"
#include "main/call.h"
#include "main/json.h"
#include "settings/settings.h"

namespace kivo::main {

// Reads the settings, applies `change` and saves; the answer is what `change` answers. Refuses
// with kSettingsUnreadable when the file could not be read, with the change's own refusal, or
// with the save's text; nothing is saved after a refusal. No other change of this process comes
// in between, so two setters never lose each other's change.
Result<OrderedJson> change_settings(
    const std::function<Result<OrderedJson>(settings::Settings&)>& change);

// Keeps only the newest `keep` entries of a list the settings keep (the newest last), so it never
// grows past its bound.
template <class T>
void keep_newest(std::vector<T>& list, std::size_t keep) {
  if (list.size() > keep) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(keep));
}

// Appends the items `list` does not hold yet, each once and in order, then keeps the newest
// `keep` entries.
void add_missing(std::vector<std::string>& list, const std::vector<std::string>& items,
                 std::size_t keep);

// Each text trimmed of white space, the empty ones left out; repeats kept.
std::vector<std::string> collect_names(const std::vector<std::string>& texts);

Result<OrderedJson> load_settings(const Args& a, const Call& c);
Result<OrderedJson> set_rated(const Args& a, const Call& c);
Result<OrderedJson> set_theme(const Args& a, const Call& c);
Result<OrderedJson> set_surface(const Args& a, const Call& c);
Result<OrderedJson> set_queue_mode(const Args& a, const Call& c);
Result<OrderedJson> set_updates_asked(const Args& a, const Call& c);
Result<OrderedJson> set_setup_done(const Args& a, const Call& c);
Result<OrderedJson> set_fake_format(const Args& a, const Call& c);
Result<OrderedJson> set_card_contents(const Args& a, const Call& c);
Result<OrderedJson> clear_history(const Args& a, const Call& c);
Result<OrderedJson> set_updates_email(const Args& a, const Call& c);
Result<OrderedJson> set_wrap_single_copy(const Args& a, const Call& c);
Result<OrderedJson> save_ntfy_topic(const Args& a, const Call& c);
Result<OrderedJson> set_report_paper(const Args& a, const Call& c);
Result<OrderedJson> set_date_format(const Args& a, const Call& c);
Result<OrderedJson> unhide_drive(const Args& a, const Call& c);
Result<OrderedJson> note_verified_offload(const Args& a, const Call& c);
Result<OrderedJson> set_card_log(const Args& a, const Call& c);
Result<OrderedJson> hide_drive(const Args& a, const Call& c);
Result<OrderedJson> remember_session(const Args& a, const Call& c);
Result<OrderedJson> mark_features_seen(const Args& a, const Call& c);
Result<OrderedJson> set_cards_at_a_time(const Args& a, const Call& c);
Result<OrderedJson> set_usual_destinations(const Args& a, const Call& c);

}  // namespace kivo::main

// The file "settings.json" in the data folder: read afresh by every command that needs a
// setting, saved whole so that it is never seen half-written.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "base/error.h"
#include "settings/settings.h"

namespace kivo::settings {

inline constexpr const char* kNoDataDir = "no local data dir to save settings";
inline constexpr const char* kSettingsUnreadable =
    "Your settings could not be read just now, so nothing was changed. Try again in a moment.";

struct SettingsLoad {
  Settings settings;
  // False only after a read failure other than a missing file: the record is the fresh one
  // and must not be saved over the file that could not be read.
  bool may_save = true;
};

// The data folder joined with "settings.json"; none without a data folder.
std::optional<std::filesystem::path> settings_path();

// The record with its migrations. Never writes the settings file; moves an unparsable one to
// "settings.corrupt-<secs>.json" (with "-N" before ".json" when that name is taken) and answers
// the fresh record.
SettingsLoad read_settings();
Settings settings_or_default();
// Saves the whole record through "settings.json.tmp" (mode 0600: it holds the push topic and an
// e-mail address). Saves never overlap, within this process or across processes.
Status save_settings(const Settings& s);

// Reads, changes and saves as one step, so that no save of this process comes in between.
// When the settings could not be read, fails with kSettingsUnreadable and saves nothing; when
// `change` fails, its error is answered and nothing is saved.
Status update_settings(const std::function<Status(Settings&)>& change);

}  // namespace kivo::settings

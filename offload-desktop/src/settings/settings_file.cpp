#include "settings/settings_file.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "base/file_read.h"
#include "base/text.h"
#include "base/time_format.h"
#include "platform/file_ops.h"
#include "platform/file_system.h"
#include "settings/data_dir.h"
#include "settings/folder_lock.h"

namespace kivo::settings {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxBackupTries = 100;

// One lock for reads, saves and read-change-save: a read that moves a damaged file aside must
// not move a file that a save has just put in its place.
std::mutex& settings_mutex() {
  static std::mutex mu;
  return mu;
}

void diagnostic(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

std::string_view skip_byte_order_marks(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

void migrate(Settings& s) {
  if (s.queue_mode.empty()) s.queue_mode = s.auto_queue ? "join" : "wait";
  if (iequals_ascii(s.card_contents, "clips")) s.card_contents = "media";
  // A single saved layout of earlier versions moves into the list of saved layouts.
  std::string pattern(trim(s.custom_layout_pattern));
  if (!pattern.empty()) {
    std::string name(trim(s.custom_layout_name));
    if (name.empty()) name = "Custom";
    bool known = false;
    for (const CustomLayout& l : s.custom_layouts) known = known || iequals_ascii(l.name, name);
    if (!known) s.custom_layouts.push_back({name, pattern});
    if (s.layout_preset == "custom") s.layout_preset = "custom:" + name;
    s.custom_layout_name.clear();
    s.custom_layout_pattern.clear();
  }
}

SettingsLoad read_locked(int tries = 3) {
  SettingsLoad load{default_settings(), true};
  auto path = settings_path();
  if (!path) return load;
  const fs::path& file = *path;
  fs::path dir = file.parent_path();
  auto text = read_utf8_file(file);
  if (!text) {
    if (!is_not_found(text.error())) {
      diagnostic("settings: could not read " + path_text(file) + ": " + text.error().text);
      load.may_save = false;
    }
  } else if (auto parsed = parse_settings(skip_byte_order_marks(*text))) {
    load.settings = std::move(*parsed);
  } else if (tries == 0) {
    load.may_save = false;  // it kept changing while it was read: leave it to the next read
  } else {
    std::optional<FolderLock> folder;
    folder.emplace(dir);
    // Another process may have saved over the damaged file since it was read.
    if (auto again = read_utf8_file(file); !again || *again != *text) {
      folder.reset();
      return read_locked(tries - 1);
    }
    std::int64_t secs = now_file_time().secs;
    std::string stem = "settings.corrupt-" + std::to_string(secs < 0 ? 0 : secs);
    // An earlier damaged file moved aside within the same second keeps its copy: the later one
    // takes the next free name instead of replacing it.
    fs::path backup = dir / (stem + ".json");
    bool moved = false;
    for (int n = 1; n <= kMaxBackupTries; ++n) {
      Status s = platform::real_files().rename(file, backup, false);
      if (s) moved = true;
      if (s || s.error().os_code != EEXIST) break;
      backup = dir / (stem + "-" + std::to_string(n) + ".json");
    }
    if (moved) {
      diagnostic("settings: " + path_text(file) + " could not be read (" + parsed.error().text +
                 "); keeping a copy at " + path_text(backup) + " and starting from defaults");
      (void)platform::real_files().sync_folder(dir);
    } else {
      // A save would replace the only copy of the damaged file.
      diagnostic("settings: " + path_text(file) + " could not be read (" + parsed.error().text +
                 ") and could not be moved aside; using defaults without saving");
      load.may_save = false;
    }
  }
  migrate(load.settings);
  return load;
}

Status save_locked(const Settings& s) {
  auto file = settings_path();
  if (!file) return fail(Error::other(kNoDataDir));
  platform::FileSystem& files = platform::real_files();
  if (Status made = files.create_folders(file->parent_path()); !made) return made;
  fs::path temp = *file;
  temp.replace_extension("json.tmp");
  FolderLock folder(file->parent_path());
  return files.write_atomic(*file, settings_json(s), {temp, 0600});
}

}  // namespace

std::optional<fs::path> settings_path() {
  auto dir = data_dir();
  if (!dir) return std::nullopt;
  return *dir / "settings.json";
}

SettingsLoad read_settings() {
  std::lock_guard lock(settings_mutex());
  return read_locked();
}

Settings settings_or_default() { return read_settings().settings; }

Status save_settings(const Settings& s) {
  std::lock_guard lock(settings_mutex());
  return save_locked(s);
}

Status update_settings(const std::function<Status(Settings&)>& change) {
  std::lock_guard lock(settings_mutex());
  SettingsLoad load = read_locked();
  if (!load.may_save) return fail(Error::other(kSettingsUnreadable));
  if (Status s = change(load.settings); !s) return s;
  return save_locked(load.settings);
}

}  // namespace kivo::settings

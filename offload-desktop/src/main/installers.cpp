/*
 * Finds the program's installers left in the Downloads folder, deletes the ones asked for and
 * remembers which were dealt with. Finding leaves out the names in the installers_offered setting;
 * removing and marking both add to it through change_settings. The same name test guards all three
 * commands.
 */
#include "main/installers.h"

#include <algorithm>
#include <string>

#include "base/text.h"
#include "main/settings_commands.h"
#include "platform/dir_list.h"
#include "platform/file_ops.h"
#include "platform/remove_in_folder.h"
#include "platform/user_dirs.h"
#include "settings/settings_file.h"

namespace kivo::main {

namespace {

namespace fs = std::filesystem;

bool listed(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::optional<fs::path> downloads_folder() { return platform::download_dir(); }

// Ignores case and accepts any version text: "Kivo_1.2.0_x64-setup.exe" and
// "kivo_1.2.0_aarch64.dmg" pass, "kivo_1.2.0_x64.dmg" does not.
bool is_leftover_installer(std::string_view name) {
  const std::string lower = ascii_lower(name);
  if (lower.size() < 5 || !lower.starts_with("kivo_")) return false;
  if (lower.ends_with(".dmg")) return lower.find("_aarch64") != std::string::npos;
  if (lower.ends_with(".exe")) return lower.find("-setup") != std::string::npos;
  return false;
}

// Plain byte order, not version order: "kivo_10" comes before "kivo_9".
void sort_installers(std::vector<InstallerFile>& files) {
  std::stable_sort(files.begin(), files.end(),
                   [](const InstallerFile& a, const InstallerFile& b) { return a.name < b.name; });
}

// A missing or unreadable folder gives an empty list, not an error.
Result<OrderedJson> find_leftover_installers(const Args&, const Call&) {
  std::vector<InstallerFile> found;
  auto folder = downloads_folder();
  if (!folder) return to_json(found);
  const std::vector<std::string> offered = settings::settings_or_default().installers_offered;
  auto entries = platform::list_dir(*folder);
  if (!entries) return to_json(found);
  for (const platform::DirEntry& e : *entries) {
    // The readable text serves for matching and display only; the path below is built from the raw
    // name, so a name that is not UTF-8 still leads to its file.
    const std::string name = lossy_utf8(e.name);
    if (!is_leftover_installer(name) || listed(offered, name)) continue;
    // A link counts by what it points to.
    const fs::path path = *folder / e.name;
    auto st = platform::stat_file(path);
    if (!st || !st->regular) continue;
    found.push_back({path_text(path), name});
  }
  sort_installers(found);
  return to_json(found);
}

Result<OrderedJson> remove_installers(const Args& a, const Call&) {
  auto folder = downloads_folder();
  if (!folder) return fail(Error::other("no Downloads folder"));
  std::uint64_t removed = 0;
  // Set once the callback runs. It tells a failure before any deletion, which is reported, from a
  // failed save afterwards, which is not.
  bool read = false;
  Result<OrderedJson> saved = change_settings([&](settings::Settings& s) -> Result<OrderedJson> {
    read = true;
    std::vector<std::string> names;
    for (const std::string& text : a.texts("paths")) {
      const fs::path path(text);
      const std::string name = path.filename().string();
      if (!is_leftover_installer(name)) continue;
      platform::Removal r = platform::remove_file_in_folder(*folder, path);
      // A skipped path is neither counted nor noted, so its name can still be offered later.
      if (r == platform::Removal::kSkipped) continue;
      if (r == platform::Removal::kRemoved) ++removed;
      // A file that could not be deleted is not offered again either.
      names.push_back(name);
    }
    add_missing(s.installers_offered, names, kNameItems);
    return nullptr;
  });
  // The deletions stand whether or not the names could be saved.
  if (!saved && !read) return fail(std::move(saved.error()));
  // Counts real deletions only: with two files deleted and one that could not be, the answer is 2
  // while three names are noted.
  return removed;
}

Result<OrderedJson> mark_installers_offered(const Args& a, const Call&) {
  return change_settings([&](settings::Settings& s) -> Result<OrderedJson> {
    std::vector<std::string> names;
    for (const std::string& name : a.texts("names")) {
      // Other names are dropped without an error, so the setting takes in only names that the
      // search could offer.
      if (is_leftover_installer(name)) names.push_back(name);
    }
    add_missing(s.installers_offered, names, kNameItems);
    return nullptr;
  });
}

}  // namespace kivo::main

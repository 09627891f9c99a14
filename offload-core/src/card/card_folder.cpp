#include "card/card_folder.h"

#include <algorithm>
#include <system_error>

#include "base/text.h"
#include "base/unicode.h"
#include "card/earlier_sessions.h"
#include "card/folder_hold.h"
#include "card/partial.h"
#include "card/session_markers.h"
#include "clips/contents_mode.h"
#include "journal/journal.h"
#include "layout/render.h"
#include "platform/dir_list.h"

namespace kivo::card {

namespace fs = std::filesystem;

namespace {

void add_note(std::vector<std::string>& notes, std::string note) {
  if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(std::move(note));
}

bool has_entry(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// What a run leaves when it is cut short in its first file, before a journal line: the marker
// folder it made, holding at most its lock file (no identity to write), and partial copies.
// Nothing there could be replaced or lost, whoever's it is.
enum class FirstFileCut { kNo, kNothingCopied, kPartialCopies };

FirstFileCut cut_in_first_file(const fs::path& folder) {
  const fs::path marker = folder / kVerificationDir;
  auto in_marker = platform::list_dir(marker);
  if (!in_marker) return FirstFileCut::kNo;
  for (const platform::DirEntry& e : *in_marker) {
    if (e.error != 0 || e.type != platform::EntryType::kFile || e.name != kLockName) {
      return FirstFileCut::kNo;
    }
  }
  bool partials = false;
  std::vector<fs::path> stack{folder};
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    auto entries = platform::list_dir(dir);
    if (!entries) return FirstFileCut::kNo;
    for (const platform::DirEntry& e : *entries) {
      if (e.error != 0) return FirstFileCut::kNo;
      if (e.type == platform::EntryType::kFolder) {
        if (dir / e.name != marker) stack.push_back(dir / e.name);
      } else if (e.type != platform::EntryType::kFile || !has_partial_suffix(lossy_utf8(e.name))) {
        return FirstFileCut::kNo;
      } else {
        partials = true;
      }
    }
  }
  return partials ? FirstFileCut::kPartialCopies : FirstFileCut::kNothingCopied;
}

// A journal with at least one entry, all of whose files the card still has for the most part.
bool journal_fits_card(const fs::path& card_root, const fs::path& folder) {
  auto j = journal::load_journal(journal_path(folder));
  return j && !j->entries.empty() && card_matches_journal(card_root, folder);
}

struct Choice {
  const std::optional<std::uint64_t>& identity;
  const std::optional<std::string>& fingerprint;
  const fs::path& card_root;
  std::string_view mode;  // "full" or "media"
  std::vector<std::string>& notes;

  // Whether the run may fill the existing folder `d` under the name `name`.
  bool may_continue_in(const fs::path& d, const std::string& name) const {
    // A run (of this process or another, on this computer or another) is filling it now.
    if (card_folder_held(d)) return false;
    std::string recorded = read_session_contents(d);
    bool same_mode = recorded == mode;
    auto note_b = [&] {
      add_note(notes, "an earlier copy of this card at '" + name + "' is in " +
                          clips::contents_mode_name(recorded) + "; this run is " +
                          clips::contents_mode_name(mode) +
                          ", so it is filed as a fresh copy beside it");
    };
    if (identity) {
      // Only a folder that names this card: one without a readable ".card-id" may be a
      // hand-made copy or another tool's, whose same-named files would be replaced.
      auto id = read_card_id(d);
      if (id != identity) return false;
      if (!card_matches_journal(card_root, d)) {
        add_note(notes, "this card's identity matches the earlier session at '" + name +
                            "', but its contents differ (a different card, or one formatted "
                            "since) - filed as a new card");
        return false;
      }
      if (same_mode) return true;
      note_b();
      return false;
    }
    if (has_entry(d / kVerificationDir / kCompleteName)) return false;
    if (const FirstFileCut cut = cut_in_first_file(d); cut != FirstFileCut::kNo) {
      // The partial copies of another card are left to that card's next run.
      if (auto whose = holder_fingerprint(d)) return whose == fingerprint;
      return cut == FirstFileCut::kNothingCopied;
    }
    // Without an identity only the journal can tell that this card's files were copied here;
    // an empty or foreign folder of the same name (IMG_0001.JPG is on every card) is not ours.
    if (!journal_fits_card(card_root, d)) return false;
    if (same_mode) return true;
    note_b();
    return false;
  }
};

}  // namespace

std::string folder_key(const fs::path& path) {
  fs::path keyed = path;
  if (path.has_parent_path() && path.has_filename()) {
    std::error_code ec;
    fs::path parent = fs::canonical(path.parent_path(), ec);
    if (!ec) keyed = parent / path.filename();
  }
  std::string text = path_text(keyed);
  std::replace(text.begin(), text.end(), '\\', '/');
  while (!text.empty() && text.back() == '/') text.pop_back();
  return unicode_lower(text);
}

std::string choose_card_folder(const std::vector<fs::path>& parents, const std::string& base,
                               std::optional<std::uint64_t> identity, const fs::path& card_root,
                               Contents mode, const std::vector<std::string>& claimed,
                               std::vector<std::string>& notes,
                               const std::optional<std::string>& fingerprint) {
  Choice choice{identity, fingerprint, card_root, contents_text(mode), notes};
  for (int n = 1; n <= kMaxCardFolderNumber; ++n) {
    std::string name = n == 1 ? base : base + "_" + std::to_string(n);
    bool taken = std::any_of(parents.begin(), parents.end(), [&](const fs::path& p) {
      return std::find(claimed.begin(), claimed.end(), folder_key(p / name)) != claimed.end();
    });
    if (taken) continue;
    // Every parent is looked at, so each reason is noted; the name must suit them all, so a
    // card gets the same folder name on every destination.
    bool fine = true;
    for (const auto& p : parents) {
      fs::path d = p / name;
      if (has_entry(d) && !choice.may_continue_in(d, name)) fine = false;
    }
    if (fine) return name;
  }
  return base + "_x";
}

std::string render_card_folder(const OffloadSettings& settings) {
  return path_text(layout::render_card_path(settings.layout, layout_fields(settings)));
}

fs::path render_session_folder(const OffloadSettings& settings) {
  fs::path out;
  for (const auto& name : layout::render_session_path(settings.layout, layout_fields(settings))) {
    out /= name;
  }
  return out;
}

}  // namespace kivo::card

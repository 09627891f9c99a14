#include "card/card_folder.h"

#include <algorithm>
#include <system_error>

#include "base/atomic_file.h"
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
#include "platform/file_system.h"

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

// What a run leaves when it is cut short before its first copy is journaled: the card folder,
// perhaps its marker folder holding its lock file and the temporary files of the identity
// markers it was putting in place (with `card_id`, perhaps ".card-id" itself, but no
// ".session"), and perhaps partial copies. Nothing there could be replaced or lost, whoever's it
// is. A power cut can also leave copies under their final names whose journal lines the disk
// lost: only a run of the card its lock file names takes them, each read back and compared
// before it counts.
enum class FirstFileCut { kNo, kNothingCopied, kPartialCopies, kCopies };

bool left_by_cut_run(const platform::DirEntry& e, bool card_id) {
  return e.error == 0 && e.type == platform::EntryType::kFile &&
         (e.name == kLockName || (card_id && e.name == kCardIdName) ||
          is_atomic_temp_name(e.name, kCardIdName) || is_atomic_temp_name(e.name, kSessionName));
}

FirstFileCut cut_in_first_file(const fs::path& folder, bool card_id = false) {
  const fs::path marker = folder / kVerificationDir;
  bool partials = false, copies = false;
  std::vector<fs::path> stack{folder};
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    auto entries = platform::list_dir(dir);
    if (!entries) return FirstFileCut::kNo;
    for (const platform::DirEntry& e : *entries) {
      if (e.error != 0) return FirstFileCut::kNo;
      if (dir == marker) {
        if (!left_by_cut_run(e, card_id)) return FirstFileCut::kNo;
      } else if (e.type == platform::EntryType::kFolder) {
        stack.push_back(dir / e.name);
      } else if (e.type != platform::EntryType::kFile) {
        return FirstFileCut::kNo;
      } else if (has_partial_suffix(lossy_utf8(e.name))) {
        partials = true;
      } else {
        copies = true;
      }
    }
  }
  return copies     ? FirstFileCut::kCopies
         : partials ? FirstFileCut::kPartialCopies
                    : FirstFileCut::kNothingCopied;
}

// A journal with at least one entry, all of whose files the card still has for the most part.
bool journal_fits_card(const fs::path& card_root, const fs::path& folder) {
  // Read by path, as the rest of the choice.
  auto j = journal::load_journal(journal_path(folder), platform::real_files());
  return j && !j->entries.empty() &&
         card_matches_journal(card_root, folder, platform::real_files());
}

struct Choice {
  const std::optional<std::uint64_t>& identity;
  HeldCard card;  // this run's card, as its lock files name it
  const fs::path& card_root;
  std::string_view mode;  // "full" or "media"
  std::vector<std::string>& notes;

  struct Look {
    bool fine = false;  // the run may fill it
    bool ours = false;  // an earlier run of this card filled it, and no run holds it now
  };

  // Whether the run may fill the existing folder `d` under the name `name`, and whether an
  // earlier run of this card made it.
  Look look_at(const fs::path& d, const std::string& name) const {
    // A run (of this process or another, on this computer or another) is filling it now.
    if (card_folder_held(d)) return {};
    const std::optional<std::string> told = recorded_contents(d);
    const std::string recorded = told.value_or("full");
    bool same_mode = recorded == mode;
    auto note_b = [&] {
      add_note(notes, "an earlier copy of this card at '" + mark_name(name) + "' is in " +
                          clips::contents_mode_name(recorded) + "; this run is " +
                          clips::contents_mode_name(mode) +
                          ", so it is filed as a fresh copy beside it");
    };
    auto id = read_card_id(d);
    if (identity && id) {
      if (id != identity) return {};  // another card's
      if (!card_matches_journal(card_root, d, platform::real_files())) {
        add_note(notes, "this card's identity matches the earlier session at '" + mark_name(name) +
                            "', but its contents differ (a different card, or one formatted "
                            "since) - filed as a new card");
        return {};
      }
      if (same_mode) return {true, true};
      // Cut after its ".card-id" and before its ".session", by a run whose lock file names no
      // mode (an older one): nothing of it was copied, so it has no mode to keep.
      if (const FirstFileCut cut = cut_in_first_file(d, true);
          !told && cut != FirstFileCut::kNo && cut != FirstFileCut::kCopies) {
        return {true, true};
      }
      note_b();
      return {false, true};
    }
    if (const FirstFileCut cut = cut_in_first_file(d); cut != FirstFileCut::kNo) {
      // Cut before its ".card-id" or its first journal line: only the lock file can tell whose,
      // and the partial copies of another card are left to that card's next run.
      const HeldCard whose = holder_card(d);
      if (whose.named()) {
        // Copies are taken only in the mode they were made in.
        return {whose.same_card(card) && (cut != FirstFileCut::kCopies || whose.contents == mode),
                false};
      }
      return {cut == FirstFileCut::kNothingCopied, false};
    }
    // Other than a cut run's folder, a card with an identity fills only folders that name it: one
    // without a readable ".card-id" may be a hand-made copy or another tool's, whose same-named
    // files would be replaced.
    if (identity) return {};
    const bool ours = !id && holder_card(d).same_card(card);
    if (has_entry(d / kVerificationDir / kCompleteName)) return {false, ours};
    // Without an identity only the journal can tell that this card's files were copied here;
    // an empty or foreign folder of the same name (IMG_0001.JPG is on every card) is not ours.
    if (!journal_fits_card(card_root, d)) return {false, ours};
    if (same_mode) return {true, ours};
    note_b();
    return {false, ours};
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
                               const std::optional<std::string>& fingerprint,
                               platform::FileSystem& files) {
  Choice choice{
      identity,
      HeldCard{identity, identity ? std::nullopt : fingerprint, std::string(contents_text(mode))},
      card_root, contents_text(mode), notes};
  for (int n = 1; n <= kMaxCardFolderNumber; ++n) {
    std::string name = n == 1 ? base : base + "_" + std::to_string(n);
    bool taken = std::any_of(parents.begin(), parents.end(), [&](const fs::path& p) {
      return std::find(claimed.begin(), claimed.end(), folder_key(p / name)) != claimed.end();
    });
    if (taken) continue;
    // Every parent is looked at, so each reason is noted; the name must suit them all, so a
    // card gets the same folder name on every destination.
    bool fine = true;
    std::vector<fs::path> ours;
    for (const auto& p : parents) {
      fs::path d = p / name;
      if (!files.exists(d).value_or(false)) continue;
      const Choice::Look look = choice.look_at(d, name);
      fine = fine && look.fine;
      if (look.ours) ours.push_back(std::move(d));
    }
    if (fine) return name;
    // This card's earlier folders that no later run of it fills: what a killed run left there
    // is cleared now or never.
    for (const auto& d : ours) clear_killed_run_leftovers(d, files);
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

// The offload's checks and preparation: refusals, the card walk with the known-files filter
// and the media-only plan, totals, same-drive warnings, the card folder choice, each
// destination's journal, space and markers, and the partial copies an interrupted run left.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "base/text.h"
#include "card/card_folder.h"
#include "card/fingerprint.h"
#include "card/folder_hold.h"
#include "card/name_checks.h"
#include "card/obstacles.h"
#include "card/offload_run.h"
#include "card/partial.h"
#include "card/proof_files.h"
#include "card/session_markers.h"
#include "card/walk.h"
#include "dest/root_checks.h"
#include "platform/file_ops.h"
#include "platform/handle_place.h"
#include "volume/drive_list.h"
#include "volume/landing.h"
#include "volume/space.h"
#include "volume/storage_key.h"
#include "volume/volume_info.h"

namespace kivo::card {

namespace fs = std::filesystem;

namespace {

// The card folders that running offloads in this process fill.
struct ClaimedList {
  std::mutex mu;
  std::vector<std::string> keys;
};

ClaimedList& claimed_list() {
  static ClaimedList* list = new ClaimedList;
  return *list;
}

// Every destination was skipped.
bool none_usable(const RunState& run) {
  return std::none_of(run.dests.begin(), run.dests.end(),
                      [](const Destination& d) { return d.usable; });
}

// Every destination skipped: the reasons, when something stood in the way of one of them.
Status no_usable(const RunState& run) {
  if (run.blocked.empty()) {
    return fail(Error::other(
        "no usable destination - nothing was copied (every destination is offline, unplugged, or "
        "too full)"));
  }
  std::string why;
  for (const auto& b : run.blocked) why += (why.empty() ? "" : "; ") + b;
  return fail(Error::other("no usable destination - nothing was copied: " + why));
}

// The skip warning of a destination that could not be prepared, for the reason `why`.
std::string unavailable(const fs::path& d, const std::string& why) {
  return "destination '" + mark_path(d) +
         "' is unavailable and was skipped (nothing copied to it): " + why;
}

// The same for the error `e`, kept as the run's reason when something stood in the way.
std::string unavailable(RunState& run, const fs::path& d, const Error& e) {
  const std::string text = error_text(e);
  if (platform::met_link_or_mount(e)) run.blocked.push_back(text);
  if (e.os_code == ENOSPC || e.os_code == EDQUOT) {
    run.blocked.push_back("'" + mark_path(d) + "' has no room left (" + text + ")");
  }
  return unavailable(d, text);
}

// A path as the run's warnings name it: whole, as stored files keep it.
std::string q(const fs::path& p) { return mark_path(p); }

fs::path canonical_or_given(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

// Lexical form without a trailing separator, so "a/b/" and "a/b" compare equal.
fs::path comparable(const fs::path& p) {
  fs::path n = p.lexically_normal();
  if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
  return n;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

Status refuse(std::string text) { return fail(Error::invalid_input(std::move(text))); }

// Each destination that is a folder of a drive plugged in is held by its handle before anything
// is judged of it: a path swapped for a link, mounted over or unmounted after this changes
// nothing the run judges or writes there.
void hold_destinations(RunState& run) {
  for (Destination& dest : run.dests) {
    // An unplugged drive may leave its mount point behind on the system disk.
    if (!is_dir(dest.path) || volume::drive_missing(dest.path)) continue;
    auto root = platform::hold_folder(dest.path);
    if (root) {
      dest.held = std::move(*root);
    } else {
      dest.hold_failure = root.error().text;
    }
  }
}

// The view of the system the run's checks read: counting mounts as drives where the run says so.
volume::SystemView run_view(const RunState& run) {
  volume::SystemView view = volume::live_view();
  view.mounts_are_drives = view.mounts_are_drives || run.env->mounts_are_drives;
  return view;
}

// The storage key of a path that could not be held.
std::string path_key(const volume::SystemView& view, const fs::path& path) {
  auto resolved = platform::resolve_path(path);
  if (!resolved) return ascii_lower(path_text(path));
  return volume::drive_key_in(view, *resolved, volume::resolver_within());
}

// Two held folders are one folder when the drive says so: the same device and inode, which tell
// held folders apart on every kernel file system (FAT and exFAT keep a held folder's number).
// A FUSE server may number each name afresh (libfuse 2, sshfs): there, the same place on it by
// names compared as the file system it serves compares them.
bool one_folder(const volume::SystemView& view, const platform::HeldFolder& a,
                const platform::HeldFolder& b) {
  auto pa = platform::place_of(a.fd->get());
  auto pb = platform::place_of(b.fd->get());
  if (!pa || !pb) return false;
  if (pa->identity.device == pb->identity.device && pa->identity.inode == pb->identity.inode) {
    return true;
  }
  if (!platform::is_fuse_type(pa->fs_type) && !platform::is_fuse_type(pb->fs_type)) return false;
  auto la = volume::where_held_writes_land(view, a);
  auto lb = volume::where_held_writes_land(view, b);
  return la && lb && volume::same_place(*la, *lb);
}

Status check_request(RunState& run) {
  const std::vector<fs::path> dests = run.paths();
  if (dests.empty()) return refuse("no destinations given");
  if (auto msg = validate_session_fields(*run.settings)) return refuse(*msg);
  for (const auto& d : dests) {
    // Never looked up against the working folder: that would write somewhere nobody chose.
    if (!d.is_absolute()) {
      return refuse("destination '" + quoted_path(d) +
                    "' is not an absolute path (one that starts with '/') - nothing was copied; "
                    "choose the folder again");
    }
    if (auto s = dest::check_root(d); !s)
      return refuse(s.error().text + " (" + quoted_path(d) + ")");
  }
  // One look at the mount table for all the checks below.
  const volume::SystemView view = run_view(run);
  if (auto s = check_kernel_file_systems(run.source, dests, view); !s) return s;
  hold_destinations(run);
  // The card is held for these looks only: a handle kept would keep it from being unmounted.
  const auto card = platform::hold_folder(run.source);
  run.card_key = card ? volume::held_drive_key_in(view, *card, volume::resolver_within())
                      : path_key(view, run.source);
  run.card_removable = volume::removable_storage(run.card_key);
  const fs::path source = comparable(canonical_or_given(run.source));
  // By path, and by where writes land, judged from the folders held: a bind mount, a second
  // mount of the card's device, an overlay, a disk image or another mount namespace's view can
  // lead into the card from a path that shares nothing with it. An overlay card is read from
  // each of its folders.
  std::vector<volume::Landing> card_lands;
  if (card) {
    card_lands = volume::where_card_lies(view, *card);
  } else if (auto resolved = platform::resolve_path(run.source)) {
    card_lands = volume::where_card_lies_in(view, *resolved);
  }
  for (std::size_t i = 0; i < dests.size(); ++i) {
    const fs::path& d = dests[i];
    fs::path dc = comparable(canonical_or_given(d));
    bool onto_card = dc == source || dest::path_within(source, dc) || dest::path_within(dc, source);
    if (!onto_card && !card_lands.empty()) {
      const auto& held = run.dests[i].held;
      auto lands =
          held ? volume::where_held_writes_land(view, *held) : volume::where_writes_land(view, d);
      onto_card = lands && std::any_of(card_lands.begin(), card_lands.end(), [&](const auto& c) {
                    return volume::overlapping(c, *lands);
                  });
    }
    if (onto_card) {
      return refuse("destination '" + quoted_path(d) +
                    "' is the source card (or contains it / is inside it) - refusing to copy the "
                    "card onto itself");
    }
  }
  std::unordered_set<std::string> seen;
  // A share's folder by its host and its folder there: one folder of a host mounted twice is
  // one folder, which no identity of the two mounts tells.
  std::vector<std::optional<volume::ShareFolder>> shares;
  for (const Destination& dest : run.dests) {
    const auto& h = dest.held;
    shares.push_back(h ? volume::held_share_folder_in(view, *h, volume::resolver_within())
                       : std::nullopt);
  }
  for (std::size_t i = 0; i < dests.size(); ++i) {
    bool twice = !seen.insert(comparable(canonical_or_given(dests[i])).native()).second;
    const auto& held = run.dests[i].held;
    for (std::size_t j = 0; j < i && !twice && held; ++j) {
      twice = run.dests[j].held && one_folder(view, *run.dests[j].held, *held);
      twice =
          twice || (shares[i] && shares[j] && volume::same_share_folder(*shares[i], *shares[j]));
    }
    if (twice) return refuse("destination listed more than once: " + quoted_path(dests[i]));
  }
  return {};
}

// A card path that leads nowhere is told as the card it names, not as the walk's system error.
Status check_card_there(const RunState& run) {
  std::error_code ec;
  const auto st = fs::status(run.source, ec);
  if (st.type() == fs::file_type::not_found) {
    return refuse("the card '" + quoted_path(run.source) +
                  "' is not there (no folder at that path) - nothing was copied; plug the card in "
                  "or check its path, then run it again");
  }
  if (!ec && st.type() != fs::file_type::directory) {
    return refuse("the card '" + quoted_path(run.source) +
                  "' is not a folder - nothing was copied; choose the card's folder instead");
  }
  return {};
}

// A folder or entry of the card the walk could not read is named, with what to do.
Status unreadable_card_folder(const RunState& run, Error e) {
  const auto& where = run.walk_notes.unreadable;
  if (e.kind != ErrorKind::kSystem || !where) return fail(std::move(e));
  const std::string what = where->empty() ? "the card '" + quoted_path(run.source) + "'"
                                          : "the card's folder " + quoted_path(*where);
  e.text =
      fmt::format("Kivo could not read {} ({}) - nothing was copied. {}, then run the card again.",
                  what, e.text, unreadable_advice(e.os_code));
  return fail(std::move(e));
}

// Names that would break the journal, the path list or the manifest are refused whole. Empty
// folders are in no record: the end of the run leaves out those it cannot name.
Status check_names(const std::vector<CardFile>& files) {
  constexpr std::size_t kNamed = 3;
  std::vector<std::string> bad;
  for (const auto& f : files) {
    if (recordable(f)) continue;
    if (bad.size() < kNamed) bad.push_back(quoted_path(f));
  }
  if (bad.empty()) return {};
  std::string list;
  for (const auto& b : bad) list += (list.empty() ? "'" : ", '") + b + "'";
  return refuse(fmt::format(
      "the card holds file names Kivo cannot record safely (not valid UTF-8, or holding tabs, "
      "line breaks or other control characters), for example {} - nothing was copied; rename them "
      "or copy those files by hand",
      list));
}

Status walk_card(RunState& run, const std::unordered_set<std::string>& known) {
  auto files = list_card_files(run.source, &run.walk_notes);
  if (!files) return unreadable_card_folder(run, std::move(files.error()));
  if (auto s = check_names(*files); !s) return s;
  // A whole-card copy keeps the card's tree, so a folder of the card's top level named like the
  // proof folder would land on it and be overwritten by this run's own proof files; a file of
  // that name could never take its place.
  if (run.settings->contents != Contents::kMedia) {
    for (const auto& f : *files) {
      const std::string top = path_text(*f.begin());
      if (!iequals_ascii(top, kVerificationDir)) continue;
      const char* what = std::next(f.begin()) != f.end() ? "folder" : "file";
      return refuse(fmt::format(
          "the card holds a {0} '{1}' at its top, where Kivo keeps the proof of a copy - nothing "
          "was copied; rename that {0} on the card first",
          what, quoted_value(top)));
    }
  }
  run.files = std::move(*files);
  // Of the whole card, before any filter: it names the card in its folder's lock file.
  if (!run.card_serial) run.fingerprint = card_fingerprint_of(run.source, run.files);

  if (!known.empty()) {
    std::vector<CardFile> kept;
    for (const auto& f : run.files) {
      if (!known.contains(f.generic_string())) kept.push_back(f);
    }
    if (!kept.empty()) {
      run.filtered = run.files.size() - kept.size();
      run.files = std::move(kept);
    }
  }

  if (run.settings->contents == Contents::kMedia) {
    auto plan = clips::build_copy_plan(run.source, run.files, true);
    if (!plan) {
      return refuse("Media only is not available for this card: " + plan.error().text);
    }
    if (!plan->left_on_card.empty()) {
      std::erase_if(run.files, [&](const CardFile& f) {
        return !plan->destinations.contains(f.generic_string());
      });
    }
    run.plan = std::move(*plan);
  }

  if (run.files.empty() && (run.filtered > 0 || (run.plan && !run.plan->left_on_card.empty()))) {
    return refuse(
        "there is nothing new on this card to copy: every file this setting copies is already "
        "accounted for");
  }

  for (const auto& f : run.files) {
    auto meta = platform::stat_file(run.source / f);
    run.listed_sizes.push_back(meta ? std::optional(card_file_size(*meta)) : std::nullopt);
    if (!meta) continue;
    run.total_bytes += card_file_size(*meta);
    if (is_media_path(f) && meta->size == 0) ++run.listed_zero;
  }
  return {};
}

void warn_same_drive(RunState& run) {
  // Of the folders held: what their paths lead to now is judged again before the verdict.
  const volume::SystemView view = run_view(run);
  const volume::Resolver resolve = volume::resolver_within();
  for (Destination& dest : run.dests) {
    const auto& held = dest.held;
    dest.storage_key =
        held ? volume::held_drive_key_in(view, *held, resolve) : path_key(view, dest.path);
  }
  std::vector<std::pair<std::string, fs::path>> firsts;
  for (const Destination& dest : run.dests) {
    const fs::path& d = dest.path;
    const std::string& key = dest.storage_key;
    if (key.starts_with(volume::kRamKey)) {
      run.warnings.push_back("destination '" + q(d) +
                             "' is in memory (a RAM disk), so the copy there is lost when the "
                             "machine stops - it does not count as one of the two drives a "
                             "safe-to-format result needs");
      continue;
    }
    if (!volume::counts_as_drive(key)) {
      run.warnings.push_back("the drive behind destination '" + q(d) +
                             "' is unknown (Kivo cannot tell which storage that mount writes to) "
                             "- the copy there counts, but never as the second of the two drives a "
                             "safe-to-format result needs");
      continue;
    }
    if (volume::same_storage(run.card_key, key)) {
      // A folder on a fixed disk is not formatted, but that drive holds both.
      run.warnings.push_back(
          "destination '" + q(d) +
          (run.card_removable
               ? "' is on the same drive as the card, so formatting the card erases the copy "
                 "there too - it does not count as one of the two drives a safe-to-format result "
                 "needs"
               : "' shares a drive with the source folder, so one failure of that drive loses "
                 "both the footage and the copy there"));
    }
    auto it = std::find_if(firsts.begin(), firsts.end(),
                           [&](const auto& f) { return volume::same_storage(f.first, key); });
    if (it == firsts.end()) {
      firsts.emplace_back(key, d);
      continue;
    }
    const std::string pair = "destinations '" + q(it->second) + "' and '" + q(d) + "'";
    run.warnings.push_back(pair +
                           " are on the same drive - not true redundancy, so the result "
                           "stays amber");
    run.same_drive_when_verified.emplace_back(run.warnings.size() - 1,
                                              pair + " are on the same drive");
  }
}

// The run's file system reaches everything below each held destination folder from its handle
// (beneath.h), so the layout's folders, the card folder and every copy and proof file lie inside
// it, on its own file system.
Status find_usable(RunState& run, const fs::path& session_path) {
  std::vector<platform::HeldFolder> held;
  for (Destination& dest : run.dests) {
    const fs::path& d = dest.path;
    dest.usable = false;
    if (!dest.held && dest.hold_failure.empty()) {
      run.warnings.push_back("destination '" + q(d) +
                             "' was skipped (nothing copied to it): that folder is not on the "
                             "drive plugged in now, and Kivo does not make it");
      continue;
    }
    if (!dest.held) {
      run.warnings.push_back(unavailable(d, dest.hold_failure));
      continue;
    }
    held.push_back(*dest.held);
    dest.usable = true;
  }
  run.disk = run.disk->beneath(std::move(held));
  for (Destination& dest : run.dests) {
    if (!dest.usable) continue;
    if (auto made = run.files_on_disk().create_folders(dest.path / session_path); !made) {
      run.warnings.push_back(unavailable(run, dest.path, made.error()));
      dest.usable = false;
    }
  }
  if (none_usable(run)) return no_usable(run);
  return {};
}

void prepare_destination(RunState& run, Destination& dest) {
  const fs::path& d = dest.path;
  const fs::path marker = dest.card_dir / kVerificationDir;
  auto skip = [&](std::string warning) {
    run.warnings.push_back(std::move(warning));
    dest.usable = false;
    dest.journal.reset();
    if (dest.hold) dest.hold->abandon();
  };
  // The card folder's identity is taken by its path, and the later looks for a drive gone
  // compare with it: that path must lead into the folder held. The hold just made the card
  // folder there, so a path that does not reach it leads elsewhere.
  auto identity = platform::folder_identity(dest.card_dir);
  if (!identity && identity.error().os_code != ENOENT && identity.error().os_code != ENOTDIR) {
    return skip(unavailable(run, d, identity.error()));
  }
  if (identity) dest.identity = *identity;
  if (!identity || dest.still_there() != Presence::kThere) {
    return skip("destination '" + q(d) +
                "' was unmounted or replaced during the run and was skipped (nothing copied to "
                "it): its path no longer leads to the folder Kivo first found there");
  }
  platform::FileSystem& files = run.files_on_disk();
  // Nothing of the run's own files is written over anything else that stands at their names.
  for (std::string_view name : kRunFileNames) {
    if (auto s = files.may_change(marker / name); !s && platform::met_link_or_mount(s.error())) {
      return skip(unavailable(run, d, s.error()));
    }
  }
  auto journal = journal::load_journal(marker / journal::kJournalName, files);
  if (!journal) {
    return skip("destination '" + q(d) + "' was skipped: its earlier record could not be read (" +
                error_text(journal.error()) + ")");
  }
  if (auto free = volume::free_space_within(d, run.env->space_deadline)) {
    std::uint64_t journaled = 0;
    for (const auto& f : run.files) {
      std::string key = f.generic_string();
      if (!journal::journal_has_file(*journal, key, run.source / f)) continue;
      if (auto e = journal::journal_entry(*journal, key)) journaled += e->size;
    }
    std::uint64_t need = run.total_bytes > journaled ? run.total_bytes - journaled : 0;
    if (*free < need) {
      run.blocked.push_back(fmt::format("'{}' has no room for this card (needs {} bytes, {} free)",
                                        q(d), need, *free));
      return skip(
          fmt::format("destination '{}' was skipped: not enough space (needs {} bytes, {} "
                      "free)",
                      q(d), need, *free));
    }
  }
  if (auto made = files.create_folders(marker); !made) {
    return skip(unavailable(run, d, made.error()));
  }
  if (run.card_serial) {
    (void)write_card_id(marker, *run.card_serial, files);
    (void)write_session_file(marker, *run.settings, files);
  }
  (void)files.remove(marker / kCompleteName);  // marked again only when everything verified
  // On the disk before any copy changes: a power cut never leaves an earlier run's mark
  // standing over copies this run replaced.
  if (auto s = files.sync_folder(marker); !s) return skip(unavailable(run, d, s.error()));
  dest.journal = std::move(*journal);
}

// Takes the run's hold on the card folder `name` on every usable destination. False, keeping
// none, when another run holds it on one of them; with `last`, that destination is skipped
// instead. A destination whose marker folder or lock file cannot be made is skipped.
bool hold_card_folders(RunState& run, const fs::path& session_path, const std::string& name,
                       bool last) {
  for (Destination& dest : run.dests) dest.hold.reset();
  for (Destination& dest : run.dests) {
    if (!dest.usable) continue;
    auto hold = hold_card_folder(dest.path / session_path / name,
                                 HeldCard{run.card_serial, run.fingerprint,
                                          std::string(contents_text(run.settings->contents))},
                                 run.files_on_disk());
    if (hold && *hold) {
      dest.hold = std::move(*hold);
      continue;
    }
    if (hold && !last) {
      for (Destination& other : run.dests) {
        if (other.hold) other.hold->abandon();
        other.hold.reset();
      }
      return false;
    }
    dest.usable = false;
    run.warnings.push_back(hold
                               ? unavailable(dest.path, "another run is filling its card folder '" +
                                                            mark_name(name) + "'")
                               : unavailable(run, dest.path, hold.error()));
  }
  return true;
}

}  // namespace

fs::path RunState::destination_path(const CardFile& f) const {
  if (plan) {
    auto it = plan->destinations.find(f.generic_string());
    if (it != plan->destinations.end()) return it->second;
  }
  return f;
}

constexpr std::string_view kMadeUp =
    "a file system the kernel makes up to show its own workings, not a drive - nothing was "
    "copied;";

std::optional<std::string> kernel_file_system_refusal(const fs::path& destination,
                                                      const volume::SystemView& view) {
  if (!destination.is_absolute()) return std::nullopt;  // refused as such, never looked up
  auto kind = volume::kernel_file_system(view, destination);
  if (!kind) return std::nullopt;
  return fmt::format("destination '{}' is on '{}', {} choose a folder on a backup drive",
                     quoted_path(destination), *kind, kMadeUp);
}

Status check_kernel_file_systems(const fs::path& source, const std::vector<fs::path>& destinations,
                                 const volume::SystemView& view) {
  if (auto kind = volume::kernel_file_system(view, source)) {
    return refuse(fmt::format("the card '{}' is on '{}', {} choose the card's folder on the card",
                              quoted_path(source), *kind, kMadeUp));
  }
  for (const auto& d : destinations) {
    if (auto text = kernel_file_system_refusal(d, view)) return refuse(std::move(*text));
  }
  return {};
}

void release_busy_paths(const std::vector<std::string>& keys) {
  ClaimedList& list = claimed_list();
  std::lock_guard lk(list.mu);
  std::erase_if(list.keys, [&](const std::string& k) {
    return std::find(keys.begin(), keys.end(), k) != keys.end();
  });
}

Status prepare_run(RunState& run, const std::unordered_set<std::string>& known) {
  if (auto s = check_request(run); !s) return s;
  if (auto s = check_card_there(run); !s) return s;
  if (auto serial = volume::volume_serial(run.source)) run.card_serial = *serial;
  if (auto s = walk_card(run, known); !s) return s;
  warn_same_drive(run);

  const fs::path card_path = render_card_folder(*run.settings);
  const fs::path session_path = card_path.parent_path();
  std::string base = card_path.has_filename() ? path_text(card_path.filename()) : "";
  if (base.empty()) base = run.settings->card;
  for (const Destination& dest : run.dests) {
    if (auto s = ensure_within_root(dest.path, dest.path / card_path); !s) return s;
  }

  if (auto s = find_usable(run, session_path); !s) return s;

  std::string name;
  // Folders another process's run took between this run's look and its lock: passed over.
  std::vector<std::string> taken_meanwhile;
  for (bool held = false; !held;) {
    ClaimedList& list = claimed_list();
    std::lock_guard lk(list.mu);
    std::vector<fs::path> parents;
    for (const Destination& dest : run.dests) {
      if (dest.usable) parents.push_back(dest.path / session_path);
    }
    std::vector<std::string> refused = list.keys;
    refused.insert(refused.end(), taken_meanwhile.begin(), taken_meanwhile.end());
    name = choose_card_folder(parents, base, run.card_serial, run.source, run.settings->contents,
                              refused, run.warnings, run.fingerprint, run.files_on_disk());
    held = hold_card_folders(run, session_path, name, name == base + "_x");
    for (const auto& p : parents) {
      if (!held) {
        taken_meanwhile.push_back(folder_key(p / name));
        continue;
      }
      run.claimed.push_back(folder_key(p / name));
      list.keys.push_back(run.claimed.back());
    }
  }
  run.card_folder = session_path / name;
  for (Destination& dest : run.dests) {
    dest.card_dir = dest.path / run.card_folder;
    if (auto s = ensure_within_root(dest.path, dest.card_dir); !s) return s;
  }

  for (Destination& dest : run.dests) {
    if (dest.usable) prepare_destination(run, dest);
  }
  if (none_usable(run)) return no_usable(run);

  std::unordered_set<std::string> keep;
  for (const auto& f : run.files) keep.insert(run.destination_path(f).generic_string());
  for (const Destination& dest : run.dests) {
    if (!dest.usable) continue;
    clear_proof_temps(dest.card_dir / kVerificationDir, run.files_on_disk());
    // A card file named like a partial copy that an earlier run verified here is its copy.
    std::unordered_set<std::string> keep_here;
    if (!run.plan) {
      for (const auto& [key, entry] : dest.journal->entries) {
        if (has_partial_suffix(key) && !keep.contains(key)) keep_here.insert(key);
      }
    }
    if (!keep_here.empty()) keep_here.insert(keep.begin(), keep.end());
    std::uint64_t n = clear_partial_copies(dest.card_dir, keep_here.empty() ? keep : keep_here,
                                           run.files_on_disk());
    if (n > 0) {
      run.warnings.push_back(fmt::format(
          "cleared {} unfinished cop{} left on '{}' by an earlier copy that was interrupted", n,
          n == 1 ? "y" : "ies", q(dest.path)));
    }
  }
  return {};
}

}  // namespace kivo::card

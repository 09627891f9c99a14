/*
 * Makes a card folder's marker folder, takes the lock inside it and writes there the lines that
 * holder_card later parses. hold_card_folder notes which folders were absent before it makes them,
 * and abandon goes by those notes when it removes them again. clear_killed_run_leftovers takes the
 * same lock before it deletes anything, so that it and a run keep out of each other's way.
 */
#include "card/folder_hold.h"

#include <unistd.h>

#include <charconv>
#include <system_error>

#include "base/file_read.h"
#include "card/proof_files.h"
#include "card/session_markers.h"
#include "platform/dir_list.h"
#include "platform/host.h"

namespace kivo::card {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSerialKey = "serial=";
constexpr std::string_view kFingerprintKey = "fingerprint=";
constexpr std::string_view kContentsKey = "contents=";

fs::path lock_path(const fs::path& card_folder) {
  return card_folder / kVerificationDir / kLockName;
}

}  // namespace

// The order matters: the lock file lies in the marker folder and that in the card folder, so each
// must go before the one around it can be empty.
void FolderHold::abandon() {
  lock_.release();
  if (files_ == nullptr) return;
  // A removal fails on a folder that holds anything: then it is not only ours.
  if (made_marker_) (void)files_->remove(card_folder_ / kVerificationDir);
  if (made_card_folder_) (void)files_->remove(card_folder_);
}

Result<std::optional<FolderHold>> hold_card_folder(const fs::path& card_folder,
                                                   const HeldCard& card,
                                                   platform::FileSystem& files) {
  const fs::path marker = card_folder / kVerificationDir;
  FolderHold hold;
  hold.files_ = &files;
  hold.card_folder_ = card_folder;
  // Both lookups must come before create_folders, after which the folders would always be there. A
  // lookup that fails counts as absent.
  hold.made_card_folder_ = !files.exists(card_folder).value_or(false);
  hold.made_marker_ = !files.exists(marker).value_or(false);
  if (auto made = files.create_folders(marker); !made) return fail(std::move(made.error()));
  std::string text;
  // A card with serial 42 copied in media mode gives the lines "serial=42" and "contents=media",
  // then host and pid.
  if (card.serial) text += std::string(kSerialKey) + std::to_string(*card.serial) + "\n";
  if (card.fingerprint) text += std::string(kFingerprintKey) + *card.fingerprint + "\n";
  if (!card.contents.empty()) text += std::string(kContentsKey) + card.contents + "\n";
  text += "host=" + platform::machine_name().value_or("") + "\npid=" + std::to_string(::getpid()) +
          "\n";
  auto lock = files.take_lock(marker / kLockName, text);
  // An error here differs from a lock held by another run: only the error undoes the folders just
  // made.
  if (!lock) {
    hold.abandon();
    return fail(std::move(lock.error()));
  }
  // Held by a run that made the folders, or took them over, in the meantime: they are its own.
  if (!*lock) return std::optional<FolderHold>();
  hold.lock_ = std::move(**lock);
  return std::optional<FolderHold>(std::move(hold));
}

bool card_folder_held(const fs::path& card_folder) {
  return platform::lock_file_held(lock_path(card_folder));
}

HeldCard holder_card(const fs::path& card_folder) {
  HeldCard card;
  auto text = read_whole_file(lock_path(card_folder), kMaxMarkerBytes);
  if (!text) return card;
  std::string_view rest = *text;
  // The first usable line of each key wins; lines with other keys, such as host and pid, are
  // passed over.
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.starts_with(kSerialKey) && !card.serial) {
      line.remove_prefix(kSerialKey.size());
      std::uint64_t v = 0;
      auto [at, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
      // The whole value must be a number that fits 64 bits: "serial=12x" leaves the serial unset.
      if (ec == std::errc() && at == line.data() + line.size() && !line.empty()) card.serial = v;
    } else if (line.starts_with(kFingerprintKey) && !card.fingerprint) {
      line.remove_prefix(kFingerprintKey.size());
      card.fingerprint = std::string(line);
    } else if (line.starts_with(kContentsKey) && card.contents.empty()) {
      line.remove_prefix(kContentsKey.size());
      card.contents = std::string(line);
    }
    // A last line without its newline has been parsed by now; there is nothing after it.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return card;
}

void clear_killed_run_leftovers(const fs::path& card_folder, platform::FileSystem& files) {
  const fs::path marker = card_folder / kVerificationDir;
  if (!platform::is_folder(marker)) return;
  auto hold = files.take_lock(lock_path(card_folder), std::nullopt);
  if (!hold || !*hold) return;  // a run holds it now, or it cannot be looked after
  // Done before the release, while no other run can take the lock and write temporary files of its
  // own.
  clear_proof_temps(marker, files);
  const bool locked = (*hold)->locked();
  (*hold)->release();  // removes the file while it holds it
  // Where the file system keeps no locks, the file keeps nobody out.
  if (!locked) (void)files.remove(lock_path(card_folder));
}

}  // namespace kivo::card

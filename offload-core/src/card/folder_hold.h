// A run's hold on its card folder on one destination: the lock of "_verification/.offload-lock",
// held from the folder choice to the end of the run, so no other run (of this process, another
// one, or another computer writing to the same share) takes the folder while it is filled. The
// file names the card (by its serial, or its fingerprint when it has none) and the run's
// contents mode; a run killed leaves it behind, unlocked, to tell the next run whose folder it
// cut before its identity markers or its first copy were in place, and in which mode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/file_system.h"
#include "platform/lock_file.h"

namespace kivo::card {

inline constexpr std::string_view kLockName = ".offload-lock";

// The card a lock file names: "serial=" and the card's serial in decimal, or "fingerprint=" and
// its fingerprint, then "contents=" and the run's mode, each on a line of its own before the
// host and process lines.
struct HeldCard {
  std::optional<std::uint64_t> serial;
  std::optional<std::string> fingerprint;  // only for a card without a serial
  std::string contents;                    // "full" or "media"; empty when the file names none

  bool named() const { return serial || fingerprint; }
  // Whether both name one card: by serial where the lock file has one, else by fingerprint.
  bool same_card(const HeldCard& other) const {
    return serial ? serial == other.serial : fingerprint && fingerprint == other.fingerprint;
  }
};

class FolderHold {
 public:
  // Lets go, and removes the marker folder and the card folder again where this hold made them
  // and they are still empty: a destination the run leaves before its first file keeps nothing.
  void abandon();
  // Lets go; the folders stay.
  void release() { lock_.release(); }

 private:
  friend Result<std::optional<FolderHold>> hold_card_folder(const std::filesystem::path&,
                                                            const HeldCard&, platform::FileSystem&);
  platform::LockFile lock_;
  platform::FileSystem* files_ = nullptr;
  std::filesystem::path card_folder_;
  bool made_card_folder_ = false;
  bool made_marker_ = false;
};

// Makes the card folder's marker folder through `files` and takes its lock. Nothing when another
// run holds it; the marker folder's or the lock file's error when they cannot be made.
Result<std::optional<FolderHold>> hold_card_folder(const std::filesystem::path& card_folder,
                                                   const HeldCard& card,
                                                   platform::FileSystem& files);

// Whether a run holds the card folder now.
bool card_folder_held(const std::filesystem::path& card_folder);
// The card the run that holds or held the folder named in its lock file; none named when the
// file is missing or empty (a run killed before it wrote it), or its run named none.
HeldCard holder_card(const std::filesystem::path& card_folder);

// Clears what a killed run left in a card folder no run holds now: the temporary files of its
// proof files and markers, and its lock file. The folder's lock is taken for it, with the lock
// file's text kept (a kill meanwhile leaves the file naming the same card), so nothing a run is
// writing is touched.
void clear_killed_run_leftovers(const std::filesystem::path& card_folder,
                                platform::FileSystem& files);

}  // namespace kivo::card

// A run's hold on its card folder on one destination: the lock of "_verification/.offload-lock",
// held from the folder choice to the end of the run, so no other run (of this process, another
// one, or another computer writing to the same share) takes the folder while it is filled. The
// file names the card (its fingerprint when it has no serial); a run killed leaves it behind,
// unlocked, to tell the next run whose partial copies the folder holds.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/file_system.h"
#include "platform/lock_file.h"

namespace kivo::card {

inline constexpr std::string_view kLockName = ".offload-lock";

class FolderHold {
 public:
  // Lets go, and removes the marker folder and the card folder again where this hold made them
  // and they are still empty: a destination the run leaves before its first file keeps nothing.
  void abandon();
  // Lets go; the folders stay.
  void release() { lock_.release(); }

 private:
  friend Result<std::optional<FolderHold>> hold_card_folder(const std::filesystem::path&,
                                                            const std::optional<std::string>&,
                                                            platform::FileSystem&);
  platform::LockFile lock_;
  platform::FileSystem* files_ = nullptr;
  std::filesystem::path card_folder_;
  bool made_card_folder_ = false;
  bool made_marker_ = false;
};

// Makes the card folder's marker folder through `files` and takes its lock. Nothing when another
// run holds it; the marker folder's or the lock file's error when they cannot be made.
Result<std::optional<FolderHold>> hold_card_folder(const std::filesystem::path& card_folder,
                                                   const std::optional<std::string>& fingerprint,
                                                   platform::FileSystem& files);

// Whether a run holds the card folder now.
bool card_folder_held(const std::filesystem::path& card_folder);
// The card fingerprint the run that holds or held the folder wrote into its lock file.
std::optional<std::string> holder_fingerprint(const std::filesystem::path& card_folder);

}  // namespace kivo::card

// One destination of an offload run: the folder it names, held by its handle, and what the run
// prepared and keeps there. Internal to the offload routine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "card/folder_hold.h"
#include "journal/journal.h"
#include "platform/beneath.h"
#include "platform/file_ops.h"

namespace kivo::card {

struct DestinationTally {
  bool dropped = false;
  std::optional<std::string> stalled_at;
  std::uint64_t failed = 0;
  std::optional<std::string> headline;
  std::optional<std::string> headline_one;  // the same, of one file
  std::optional<std::string> cause;
  std::optional<std::string> example;
  bool read_back_cached = false;
  // Its drive is served by a FUSE program or is a share: a read-back that may have come from
  // memory came from that server's caches, not from a refused direct read.
  bool read_back_served = false;
  // Dropped because its card folder is no longer the one the run prepared: the drive went away,
  // or (`moved`) the drive is still there and the folder was moved or replaced on it.
  bool disconnected = false;
  bool moved = false;
};

// Whether a destination is still where the run prepared it; if not, whether its drive is.
enum class Presence { kThere, kFolderMoved, kDriveGone };

struct Destination {
  std::filesystem::path path;  // as given
  // The folder it names, held by its handle from the first checks on, where it is a folder of a
  // drive plugged in now. Where its writes land, whether it was given twice, its storage key
  // and whether its path still leads there are judged from it, and everything the run makes
  // there is reached through it (the run's `disk`).
  std::optional<platform::HeldFolder> held;
  std::string hold_failure;  // why one that is there could not be held
  std::string storage_key;   // of its held folder; of its path where none
  std::filesystem::path card_dir;
  platform::FolderIdentity identity;  // of its card folder as prepared
  bool usable = false;
  std::optional<journal::Journal> journal;
  std::optional<FolderHold> hold;  // the run's, from the folder choice to the end of the run
  DestinationTally tally;

  // kThere while its card folder is the one prepared and its path still leads to the folder
  // held; else kFolderMoved where its drive is still there, kDriveGone where not. Two lookups by
  // path when it is there.
  Presence still_there() const;
};

}  // namespace kivo::card

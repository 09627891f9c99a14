// The card's verdict: two fully verified copies on two different storage devices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "card/offload.h"
#include "proof/file_record.h"

namespace kivo::card {

// What the verdict needs of one given destination at the end of a run.
struct DestinationEnd {
  bool in_run = false;         // usable at the start and not dropped since
  bool proof_written = false;  // its "manifest.mhl" (and "paths.tsv") are on the disk
  std::string storage_key;     // drive_key of its card dir; read only where the proof was written
  // On the card's own drive, which is removable media: formatting the card erases this copy, so
  // it is no second device.
  bool on_removable_card = false;
};

// The storage devices copies count for: one device counts once however many copies it holds,
// and a copy on the card's own drive counts for none when the card is removable media, as
// formatting the card erases it; nor does a copy in memory (lost when the machine stops) or on
// storage that cannot be named. The verdict and the card status count by it.
struct CopyDevices {
  std::string card_key;         // the card's storage key
  bool card_removable = false;  // the card is removable media
  std::size_t count = 0;        // devices counted
  // The keys counted, and the disks and host addresses they name, so a new key is told apart
  // in constant time.
  std::unordered_set<std::string> keys = {};
  std::unordered_set<std::string> disks = {};
  std::unordered_set<std::string> addresses = {};
};

// Whether a copy on storage `key` lies on the card's own removable drive.
bool on_card_drive(const CopyDevices& devices, const std::string& key);

// Counts a copy on storage `key` (volume::same_storage tells one device); answers whether it
// counts, which a copy on the card's own drive, in memory or on unnamed storage does not.
bool count_copy(CopyDevices& devices, const std::string& key);

struct Verdict {
  // Per destination: the run has a file, every file verified there, and its proof was written.
  std::vector<bool> full;
  Safety safety = Safety::kNone;
  // Two or more fully verified copies counted as drives (volume::counts_as_drive) off the card's
  // drive, all on one storage device.
  bool one_device = false;
};

Verdict decide_verdict(const std::vector<proof::FileRecord>& records,
                       const std::vector<DestinationEnd>& destinations);

}  // namespace kivo::card

// The card's verdict: two fully verified copies on two different storage devices.
#pragma once

#include <cstdint>
#include <string>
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

struct Verdict {
  // Per destination: the run has a file, every file verified there, and its proof was written.
  std::vector<bool> full;
  Safety safety = Safety::kNone;
  // Two or more fully verified copies off the card's drive, all on one storage device.
  bool one_device = false;
};

Verdict decide_verdict(const std::vector<proof::FileRecord>& records,
                       const std::vector<DestinationEnd>& destinations);

}  // namespace kivo::card

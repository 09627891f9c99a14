// The state one offload run carries from its preparation through the file loop to its end.
// Internal to the offload routine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "card/offload.h"
#include "card/walk.h"
#include "clips/copy_plan.h"
#include "journal/journal.h"

namespace kivo::card {

struct DestinationTally {
  bool dropped = false;
  std::optional<std::string> stalled_at;
  std::uint64_t failed = 0;
  std::optional<std::string> headline;
  std::optional<std::string> cause;
  std::optional<std::string> example;
  bool read_back_cached = false;
};

struct RunState {
  std::filesystem::path source;
  const std::vector<std::filesystem::path>* destinations = nullptr;
  const OffloadSettings* settings = nullptr;
  const StopFlag* stop = nullptr;
  const PauseFlag* pause = nullptr;
  const OffloadEnv* env = nullptr;

  std::vector<CardFile> files;
  std::optional<clips::CopyPlan> plan;
  std::uint64_t filtered = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t listed_zero = 0;
  std::optional<std::uint64_t> card_serial;
  std::filesystem::path card_folder;
  std::vector<std::filesystem::path> card_dirs;
  std::vector<bool> usable;
  std::vector<std::optional<journal::Journal>> journals;
  std::vector<std::string> warnings;
  std::vector<std::string> claimed;

  // The file loop's.
  RunProgress progress;
  std::vector<proof::FileRecord> records;
  std::vector<DestinationTally> tallies;
  std::uint64_t processed = 0;
  std::uint64_t checked = 0;
  std::uint64_t changed = 0;
  std::uint64_t size_mismatches = 0;
  std::vector<std::string> zero_byte_camera_files;

  std::size_t count() const { return destinations->size(); }
  bool in_run(std::size_t d) const { return usable[d] && !tallies[d].dropped; }
  // The path below the card folder where a card file is filed.
  std::filesystem::path destination_path(const CardFile& f) const;
};

// The three stages; each returns an error that ends the run.
Status prepare_run(RunState& run, const std::unordered_set<std::string>& known);
Status copy_files(RunState& run);
CardOutcome finish_run(RunState& run);

// Gives a finished copy the card file's last-write time; failures are ignored.
void set_copy_times(const std::filesystem::path& path, const FileTime& time);

}  // namespace kivo::card

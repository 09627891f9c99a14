// One card to one or more destinations at once: checks and preparation, the file loop with
// read-back verification and resume from the journal, the proof files and the card's verdict.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/run_switches.h"
#include "card/offload_settings.h"
#include "card/progress.h"
#include "offload/copy_engine.h"
#include "proof/file_record.h"
#include "volume/locate.h"

namespace kivo::card {

// A given destination at the end of a run: not usable at the start, fully verified, or not.
enum class DestinationStatus : std::uint8_t { kSkipped, kVerified, kFailed };

// The card's verdict: no fully verified copy, one (or several on one device), or two on two
// devices. Answers and stored files carry its word, never the number.
enum class Safety : std::uint8_t { kNone, kSingle, kVerified };

struct CardOutcome {
  OffloadSettings settings;
  std::vector<std::filesystem::path> destinations;  // as given
  std::vector<proof::FileRecord> files;
  std::filesystem::path card_folder;  // below every destination root
  std::vector<std::string> warnings;
  std::vector<DestinationStatus> status;  // per destination: skipped, verified, failed
  std::vector<bool> dropped;              // per destination: stopped responding
  std::uint64_t bytes = 0;
  std::uint64_t checked = 0;
  std::uint64_t filtered = 0;
  std::uint64_t clip_files = 0;
  std::uint64_t renamed_bundles = 0;
  std::uint64_t left_on_card = 0;
  bool media_only = false;
  Safety safety = Safety::kNone;
  // Per destination: a read-back there could not bypass the page cache.
  std::vector<bool> read_back_cached;
  // Per destination: the copy lies on the card's own removable drive, which formatting the card
  // erases.
  std::vector<bool> on_card_drive;
};

// What the routine runs on; tests swap the file system and shorten the time-outs.
struct OffloadEnv {
  // The file system the run starts from; the run reaches its destinations through a view of it
  // held below each (FileSystem::beneath).
  std::shared_ptr<platform::FileSystem> files = platform::default_file_system();
  // How long a destination may take no step before it counts as stalled.
  std::chrono::nanoseconds stall_timeout = std::chrono::seconds(stall_timeout_secs());
  std::chrono::milliseconds space_deadline{1500};
  // A RAM disk, or a FUSE mount whose storage cannot be named, counts as a drive of its own,
  // keyed by its mount (volume::SystemView::mounts_are_drives): tests and benchmarks use them as
  // drives. Never set for the operator.
  bool mounts_are_drives = false;
};

// `known`: card-relative paths ("/" between folders) the card log holds; empty unless only new
// files are wanted. Errors: refusals (invalid input), "no usable destination ..." (other), the
// two stop errors (interrupted), and the card's own read errors as the system gives them.
Result<CardOutcome> offload_card(const std::filesystem::path& source,
                                 const std::vector<std::filesystem::path>& destinations,
                                 const OffloadSettings& settings, const ProgressSink& progress,
                                 const StopFlag& stop, const PauseFlag& pause,
                                 const std::unordered_set<std::string>& known,
                                 const OffloadEnv& env = {});

// Refuses a card or a destination on one of the kernel's own file systems (proc, sysfs, ...;
// volume::kernel_file_system) before anything is read there. offload_card makes this check
// first; a caller that looks at the card before it calls offload_card makes it sooner.
Status check_kernel_file_systems(const std::filesystem::path& source,
                                 const std::vector<std::filesystem::path>& destinations,
                                 const volume::SystemView& view);
// What check_kernel_file_systems refuses a destination with, or none for one it takes.
std::optional<std::string> kernel_file_system_refusal(const std::filesystem::path& destination,
                                                      const volume::SystemView& view);

// Removes the entries from the process-wide list of card folders that running offloads fill.
void release_busy_paths(const std::vector<std::string>& keys);

}  // namespace kivo::card

// The smaller questions the page asks while it sets up cards and destinations: fingerprints,
// sizes, the footage-only offer, the scan before a wrap without backup, earlier sessions, card
// names, the folder dialogs, the card-log probe and showing a folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "main/answers.h"
#include "main/args.h"
#include "main/call.h"
#include "main/probe_runner.h"

namespace kivo::main {

// How long a size walk or an earlier-session search may go without finding anything before the
// path counts as not answering (a hung share). A walk that keeps finding entries has no limit.
inline constexpr std::chrono::milliseconds kWalkIdleLimit{10'000};

// The bytes of the files below the path, links and other mounts left out; 0 when it cannot be
// read. `progress` is called for every entry found.
std::uint64_t folder_size(const std::string& path, const WalkProgress& progress = {});
// One entry per path: none for a path whose walk stopped making progress.
Result<std::vector<std::optional<std::uint64_t>>> source_sizes_work(
    const std::vector<std::string>& paths, std::chrono::milliseconds idle_limit = kWalkIdleLimit,
    const ProbeTiming& timing = {});

// Counts below the folder, names starting with "." left out.
void scan_clips(const std::string& folder, ClipCounts& counts);
Result<ClipCounts> blackbox_scan_work(const std::string& path);
ClipsEligibility clips_eligibility_work(const std::string& path,
                                        const std::optional<std::string>& contents);
std::optional<SessionEntry> find_resumable_work(
    const std::string& source, const std::vector<std::string>& destinations,
    std::chrono::milliseconds idle_limit = kWalkIdleLimit, const ProbeTiming& timing = {});

// The nearest existing folder at or above `start`.
std::optional<std::string> dialog_start_folder(const std::optional<std::string>& start);
std::optional<std::string> pick_folder_work(App& app, std::optional<std::string> start);

// A folder is shown by the desktop's file manager service when one runs, else opened with the
// default program for folders; a file with its own default program. Never through a shell.
Status open_in_explorer(const std::string& path);
Status reveal_folder_work(const std::string& path);

Result<OrderedJson> card_fingerprint_command(const Args& args, const Call& call);
Result<OrderedJson> source_sizes_command(const Args& args, const Call& call);
Result<OrderedJson> clips_eligibility_command(const Args& args, const Call& call);
Result<OrderedJson> blackbox_scan_command(const Args& args, const Call& call);
Result<OrderedJson> find_resumable_command(const Args& args, const Call& call);
Result<OrderedJson> suggest_card_command(const Args& args, const Call& call);
Result<OrderedJson> pick_folder_command(const Args& args, const Call& call);
Result<OrderedJson> pick_source_command(const Args& args, const Call& call);
Result<OrderedJson> probe_card_log_command(const Args& args, const Call& call);
Result<OrderedJson> reveal_folder_command(const Args& args, const Call& call);

}  // namespace kivo::main

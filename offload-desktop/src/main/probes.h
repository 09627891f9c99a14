// Whether destination folders are there, and what the pre-flight needs to know of each, within
// 1.5 s whatever the drives do.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "main/answers.h"
#include "main/args.h"
#include "main/call.h"
#include "main/probe_runner.h"

namespace kivo::main {

inline constexpr std::chrono::milliseconds kDestinationProbeLimit{1500};

// "here", "no-folder" or "no-drive"; a folder on one of the kernel's own file systems is
// "no-drive", with the run's refusal of it as its problem.
PathState presence_probe(const std::string& path);
// unknown is false. A folder on one of the kernel's own file systems has the run's refusal of it
// as its problem, and is not reachable: it lies on no drive.
DestinationStatus destination_probe(const std::string& path);

std::vector<PathState> presence_states(const std::vector<std::string>& paths,
                                       const std::vector<std::optional<PathState>>& answers);
std::vector<DestinationStatus> destination_statuses(
    const std::vector<std::string>& paths,
    const std::vector<std::optional<DestinationStatus>>& answers);

// The probes of presence and information share a gate: both look at the same folder.
inline constexpr char kDestinationProbeKind[] = "destination";

Result<std::vector<PathState>> dest_presence_work(
    const std::vector<std::string>& paths,
    const ProbeLaunch<PathState>& launch = thread_per_path<PathState>(kDestinationProbeKind,
                                                                      presence_probe),
    std::chrono::milliseconds limit = kDestinationProbeLimit, const ProbeTiming& timing = {});
Result<std::vector<DestinationStatus>> destination_info_work(
    const std::vector<std::string>& paths,
    const ProbeLaunch<DestinationStatus>& launch =
        thread_per_path<DestinationStatus>(kDestinationProbeKind, destination_probe),
    std::chrono::milliseconds limit = kDestinationProbeLimit, const ProbeTiming& timing = {});

Result<OrderedJson> dest_presence_command(const Args& args, const Call& call);
Result<OrderedJson> destination_info_command(const Args& args, const Call& call);

}  // namespace kivo::main

// The work behind `run_offload`: one card run around the offload routine. It registers the run
// under its token, checks the card in the reader, calls the routine with a progress sink that
// emits "offload-progress", then records the camera registry, the card log and the history and
// answers the summary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "card/offload.h"
#include "main/answers.h"
#include "main/args.h"
#include "main/call.h"
#include "main/requests.h"
#include "volume/locate.h"

namespace kivo::main {

inline constexpr std::string_view kAlreadyCopying = "this card is already being copied";

// What a run reads the system through; tests give it a recorded system and a test file system.
struct RunEnv {
  volume::SystemView view;
  card::OffloadEnv offload;
};

// Nothing when the card in the reader is the one set up (or cannot be told apart from it), else
// the operator text. `view` answers the volume questions of the source.
Status check_expected_card(const volume::SystemView& view, const std::filesystem::path& source,
                           const ExpectCard& expect);

// One path per requested text, in order, none left out or changed.
std::vector<std::filesystem::path> engine_destinations(const std::vector<std::string>& texts);
// One entry per requested destination, in the requested order.
std::vector<DestinationOutcome> summary_destinations(const std::vector<std::string>& requested,
                                                     const card::CardOutcome& outcome);
// The card_dir of every entry that has one.
std::vector<std::string> history_folders(const std::vector<DestinationOutcome>& destinations);
// The requested destinations that were neither skipped nor given up during the run.
std::vector<std::string> pushed_destinations(const std::vector<std::string>& requested,
                                             const std::vector<card::DestinationStatus>& statuses,
                                             const std::vector<bool>& dropped);

// Events go through `app` (none: no events), from the calling thread only, and none after the
// work returns. A stopped run fails with "[stopped] " and the routine's message.
Result<OffloadSummary> run_offload_work(const std::shared_ptr<App>& app, const OffloadReq& req,
                                        const RunEnv& env);
// The same on the live system.
Result<OffloadSummary> run_offload_work(const std::shared_ptr<App>& app, const OffloadReq& req);

// The command's body: arguments "window" and "req".
Result<OrderedJson> run_offload(const Args& args, const Call& call);

}  // namespace kivo::main

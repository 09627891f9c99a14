// What a card's status tells the page: its wrap state, whether it can be listed and holds
// footage, and which destinations already hold a copy of it, complete or unfinished.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card/earlier_sessions.h"
#include "card/verdict.h"
#include "clips/media_kind.h"
#include "history/history.h"
#include "main/answers.h"
#include "main/args.h"
#include "main/call.h"
#include "main/probe_runner.h"
#include "volume/wrap.h"

namespace kivo::main {

// What every probe of one call shares, read-only.
struct CopyProbeContext {
  std::string card;
  std::vector<std::filesystem::path> folders;  // card folders the history recorded
  std::uint32_t serial = 0;
};

struct CopyProbeAnswer {
  enum class Kind { kUnreachable, kNoCopy, kFound };
  Kind kind = Kind::kUnreachable;
  card::FoundSession session;
  std::string key;  // the storage key of a complete copy; empty for an unfinished one
};

// The search of one destination for the card.
using CopySearch =
    std::function<CopyProbeAnswer(const std::string& destination, const CopyProbeContext&)>;
CopyProbeAnswer search_destination(const std::string& destination, const CopyProbeContext& ctx);

// One search per (destination, card) at a time: a probe of a pair already searched joins that
// search and gets its answer, without a thread of its own; otherwise it leads a search on a
// detached thread. Whatever ends the search, its answer (unreachable when it failed) reaches
// every probe that joined it and the pair is free again.
ProbeLaunch<CopyProbeAnswer> card_copy_launch(std::shared_ptr<const CopyProbeContext> ctx,
                                              CopySearch search);
// Searches in flight (for tests).
std::size_t copy_probes_in_flight();

// The history's card folders, newest entry first, repeats kept.
std::vector<std::filesystem::path> folders_from_history(const std::vector<history::Entry>& entries);

// "ok", "denied" (EACCES, EPERM) or "unknown", from the first entry of the folder's listing.
std::string access_state(const std::string& path);

// Adds one destination's outcome to the status, in destination order; `devices` holds the
// card's drive and the storage of the complete copies met so far, which `copies` counts as the
// verdict counts them.
void fold_copy_outcome(CardStatus& status, const std::string& destination, bool network,
                       const std::optional<CopyProbeAnswer>& outcome, bool more,
                       card::CopyDevices& devices);

inline constexpr std::chrono::milliseconds kLocalCopyLimit{10'000};
inline constexpr std::chrono::milliseconds kNetworkCopyLimit{3'000};
inline constexpr std::chrono::milliseconds kMoreCopyLimit{60'000};

// What card_status_work asks of the system; tests put their own in.
struct CardStatusDeps {
  std::function<volume::WrapState(const std::filesystem::path&)> wrap_state = volume::wrap_state;
  std::function<std::optional<std::uint32_t>(const std::filesystem::path&)> serial;
  std::function<bool(const std::string&)> is_network;
  std::function<std::vector<std::filesystem::path>()> history_folders;
  CopySearch search = search_destination;
  std::function<std::string(const std::string&)> access = access_state;
  std::function<clips::MediaPresence(const std::filesystem::path&)> media;
  // The card's storage key and whether it is removable media; a fixed folder by default.
  std::function<card::CopyDevices(const std::filesystem::path&)> card_drive =
      [](const std::filesystem::path&) { return card::CopyDevices{}; };
  std::chrono::milliseconds long_limit = kLocalCopyLimit;
  std::chrono::milliseconds short_limit = kNetworkCopyLimit;
  std::chrono::milliseconds more_limit = kMoreCopyLimit;
  ProbeTiming timing;
};
CardStatusDeps system_card_status_deps();

Result<CardStatus> card_status_work(const std::string& path,
                                    const std::vector<std::string>& destinations, bool more,
                                    const CardStatusDeps& deps = system_card_status_deps());

Result<OrderedJson> card_status_command(const Args& args, const Call& call);
Result<OrderedJson> card_status_more_command(const Args& args, const Call& call);

}  // namespace kivo::main

/*
 * Works out a card's status: whether it can be read, whether it holds media, and which
 * destinations already have a copy of it. Each destination is searched on a detached thread, and
 * calls asking about the same destination and serial share one running search through a
 * process-wide map. The answers go back over channels and are folded into the status in
 * destination order. The map's lock and a search's own lock are never held together, which rules
 * out a deadlock between them.
 */
#include "main/card_status.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "volume/drive_list.h"
#include "volume/storage_key.h"
#include "volume/volume_info.h"

namespace kivo::main {

namespace fs = std::filesystem;

namespace {

using Sender = ProbeChannel<CopyProbeAnswer>::Sender;

// One running search and those waiting for it. The mutex guards the other fields, and once the
// answer is set no listener is added.
struct InFlightCopyProbe {
  std::mutex mu;
  std::optional<CopyProbeAnswer> answer;
  std::vector<std::pair<Sender, std::size_t>> listeners;
  std::size_t prune_at = 8;  // listeners held before the next look for gone ones
};

using CopyKey = std::pair<std::string, std::uint32_t>;

// The key leaves out the card path and the history folders, so a call that joins a search gets an
// answer found with the first caller's context.
struct InFlightMap {
  std::mutex mu;
  std::map<CopyKey, std::shared_ptr<InFlightCopyProbe>> probes;
};
InFlightMap& in_flight() {
  static auto* m = new InFlightMap;  // used by detached searches until the process ends
  return *m;
}

// Stores the answer, hands it to every probe that joined, then frees the pair.
void publish(const CopyKey& key, const std::shared_ptr<InFlightCopyProbe>& p,
             const CopyProbeAnswer& answer) {
  std::vector<std::pair<Sender, std::size_t>> listeners;
  {
    std::lock_guard lk(p->mu);
    if (p->answer) return;
    p->answer = answer;
    // The listeners are taken out under the lock but served after it, so sending cannot hold up a
    // probe that is joining.
    listeners.swap(p->listeners);
  }
  for (auto& [tx, index] : listeners) tx.send(index, answer);
  // The entry goes last: a probe that finds it before then sees the stored answer and takes it at
  // once. Comparing the pointer keeps a newer search under the same key from being removed.
  std::lock_guard lk(in_flight().mu);
  auto it = in_flight().probes.find(key);
  if (it != in_flight().probes.end() && it->second == p) in_flight().probes.erase(it);
}

bool permission_error(int code) { return code == EACCES || code == EPERM; }

SessionEntry session_entry(const card::FoundSession& s, const std::string& dest) {
  return SessionEntry{s.client, s.project,  s.date,     s.camera,     s.card, s.label,
                      s.layout, s.contents, s.complete, s.files_done, dest,   s.verdict};
}

}  // namespace

CopyProbeAnswer search_destination(const std::string& destination, const CopyProbeContext& ctx) {
  struct stat st {};
  if (::stat(destination.c_str(), &st) != 0) return {};
  // The folders known from history are tried first, which can spare a search of the whole
  // destination. Only a complete session settles it; otherwise the result of the full search
  // replaces whatever was found here.
  std::optional<card::FoundSession> found =
      card::earlier_session_at_layout(destination, ctx.folders, ctx.serial, ctx.card);
  if (!found || !found->complete) {
    found = card::find_earlier_session(destination, ctx.serial, ctx.card);
  }
  CopyProbeAnswer a;
  if (!found) {
    a.kind = CopyProbeAnswer::Kind::kNoCopy;
    return a;
  }
  a.kind = CopyProbeAnswer::Kind::kFound;
  a.session = std::move(*found);
  // The drive is looked up for complete sessions only, since fold_copy_outcome counts no others as
  // copies.
  if (a.session.complete) a.key = volume::drive_key(destination);
  return a;
}

ProbeLaunch<CopyProbeAnswer> card_copy_launch(std::shared_ptr<const CopyProbeContext> ctx,
                                              CopySearch search) {
  ProbeLaunch<CopyProbeAnswer> launch;
  launch.start = [ctx, search](Sender tx, const std::string& destination, std::size_t index) {
    CopyKey key{destination, ctx->serial};
    auto probe = std::make_shared<InFlightCopyProbe>();
    bool leader = false;
    {
      std::lock_guard lk(in_flight().mu);
      // Inserting and looking up in one step under the lock makes exactly one caller the leader
      // for a key. The others drop their own probe and take the one already there.
      auto [it, inserted] = in_flight().probes.emplace(key, probe);
      leader = inserted;
      if (!inserted) probe = it->second;
    }
    {
      std::unique_lock lk(probe->mu);
      // The search may have finished between the map lookup and this lock. Its listeners have been
      // served by then, so joining the list would mean waiting for nothing.
      if (probe->answer) {
        CopyProbeAnswer a = *probe->answer;
        lk.unlock();
        tx.send(index, std::move(a));
        return;
      }
      // Joiners of earlier calls that stopped listening go, so a hung search holds few. Looked
      // for only when the list has doubled: one call naming the destination many times costs
      // a pass over the list now and then, not one per name.
      if (probe->listeners.size() >= probe->prune_at) {
        std::erase_if(probe->listeners, [](const auto& l) { return !l.first.listened_to(); });
        probe->prune_at = std::max<std::size_t>(8, 2 * probe->listeners.size());
      }
      // The leader joins too, before its thread starts, so the answer cannot be published without
      // it.
      probe->listeners.emplace_back(std::move(tx), index);
    }
    if (!leader) return;
    try {
      // Everything is captured by value, because the detached thread may outlive the call that
      // started it.
      std::thread([key, probe, ctx, search] {
        CopyProbeAnswer answer;  // unreachable, unless the search answers
        // An exception leaving a thread would end the process. Swallowed here, it leaves the
        // default answer, which is published so that no listener is left waiting.
        try {
          answer = search(key.first, *ctx);
        } catch (...) {
        }
        publish(key, probe, answer);
      }).detach();
    } catch (...) {
      // No thread could be started. Other calls may have joined already, so they are answered and
      // the key is freed before the error goes on to this caller.
      publish(key, probe, CopyProbeAnswer{});
      throw;
    }
  };
  return launch;
}

std::size_t copy_probes_in_flight() {
  std::lock_guard lk(in_flight().mu);
  return in_flight().probes.size();
}

std::vector<fs::path> folders_from_history(const std::vector<history::Entry>& entries) {
  std::vector<fs::path> out;
  for (const auto& e : entries) {
    for (const auto& f : e.folders) out.emplace_back(f);
  }
  return out;
}

std::string access_state(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return permission_error(errno) ? "denied" : "unknown";
  // readdir returns null both at the end of a folder and on an error, and only errno tells them
  // apart, so it is cleared first. An empty folder is therefore "ok".
  errno = 0;
  dirent* entry = ::readdir(dir);
  // Saved before closedir, which may change errno.
  int code = errno;
  ::closedir(dir);
  if (entry == nullptr && code != 0 && permission_error(code)) return "denied";
  return "ok";
}

// A destination without an outcome in time is listed by kind: a local one as unanswered, a network
// one as pending on the first pass and asleep on the longer one. An unreachable destination leaves
// no trace in the status. Call this in destination order, because the first session found supplies
// the date and the session shown.
void fold_copy_outcome(CardStatus& status, const std::string& destination, bool network,
                       const std::optional<CopyProbeAnswer>& outcome, bool more,
                       card::CopyDevices& devices) {
  if (!outcome) {
    if (!network) {
      status.unanswered.push_back(destination);
    } else {
      (more ? status.asleep : status.pending).push_back(destination);
    }
    return;
  }
  switch (outcome->kind) {
    case CopyProbeAnswer::Kind::kUnreachable:
      return;
    case CopyProbeAnswer::Kind::kNoCopy:
      ++status.checked;
      return;
    case CopyProbeAnswer::Kind::kFound:
      break;
  }
  const card::FoundSession& s = outcome->session;
  if (status.date.empty()) status.date = s.date;
  if (s.complete) {
    // Folders rise by one for each complete destination, while copies take the device count, so
    // the two may differ when destinations share a drive.
    count_copy(devices, outcome->key);
    ++status.folders;
    status.copies = devices.count;
  } else {
    status.partial = true;
  }
  if (!status.session) status.session = session_entry(s, destination);
  ++status.checked;
}

CardStatusDeps system_card_status_deps() {
  CardStatusDeps d;
  d.serial = [](const fs::path& p) { return volume::volume_serial(p); };
  d.is_network = [](const std::string& p) { return volume::is_network_path(p); };
  d.history_folders = [] { return folders_from_history(history::read_history(0)); };
  d.media = [](const fs::path& p) { return clips::card_has_media(p, 20'000); };
  d.card_drive = [](const fs::path& p) {
    card::CopyDevices card;
    card.card_key = volume::drive_key(p);
    card.card_removable = volume::removable_storage(card.card_key);
    return card;
  };
  return d;
}

// Without a volume serial no destination is searched and the copy counts keep their initial
// values, but access and media are still checked.
Result<CardStatus> card_status_work(const std::string& path,
                                    const std::vector<std::string>& destinations, bool more,
                                    const CardStatusDeps& deps) {
  CardStatus status;
  volume::WrapState state = deps.wrap_state(path);
  status.state = std::string(volume::wrap_state_text(state));
  if (auto serial = deps.serial(path)) {
    // Worked out once and kept in step with the destinations by index, as the folding loop reads
    // both.
    std::vector<bool> local;
    for (const auto& d : destinations) local.push_back(!deps.is_network(d));
    // Shared ownership, because a search that misses its limit goes on running after this call has
    // returned.
    auto ctx = std::make_shared<CopyProbeContext>();
    ctx->card = path;
    ctx->folders = deps.history_folders();
    ctx->serial = *serial;
    auto launch = card_copy_launch(ctx, deps.search);
    auto outcomes =
        more ? probe_paths<CopyProbeAnswer>(destinations, deps.more_limit, launch, deps.timing)
             : probe_card_copies<CopyProbeAnswer>(destinations, local, deps.long_limit,
                                                  deps.short_limit, launch, deps.timing);
    if (!outcomes) return fail(std::move(outcomes.error()));
    card::CopyDevices devices = deps.card_drive(path);
    for (std::size_t i = 0; i < destinations.size(); ++i) {
      fold_copy_outcome(status, destinations[i], !local[i], (*outcomes)[i], more, devices);
    }
  }
  status.access = deps.access(path);
  // The media check runs only for a readable card. Any result other than Absent leaves the flag
  // false, so the card is not called empty on an uncertain answer.
  status.no_media =
      state == volume::WrapState::kReadable && deps.media(path) == clips::MediaPresence::Absent;
  status.check_secs = 10;
  return status;
}

Result<OrderedJson> card_status_command(const Args& args, const Call&) {
  return to_json(
      value_or_throw(card_status_work(args.text("path"), args.texts("destinations"), false)));
}

Result<OrderedJson> card_status_more_command(const Args& args, const Call&) {
  return to_json(
      value_or_throw(card_status_work(args.text("path"), args.texts("destinations"), true)));
}

}  // namespace kivo::main

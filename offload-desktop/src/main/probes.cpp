/*
 * Finds out, for a list of destination folders, whether each is there and which drive key, free
 * space and problem go with it. The commands take "paths" from their arguments and pass them to
 * the work functions, which have probe_paths ask about each path and collect the answers in slots.
 * The slots then become one entry per path, in the order asked. An empty slot turns into an entry
 * marked unknown, so one hanging drive does not cost the other paths their answers.
 */
#include "main/probes.h"

#include <sys/stat.h>

#include "base/text.h"
#include "card/offload.h"
#include "dest/root_checks.h"
#include "volume/space.h"
#include "volume/storage_key.h"
#include "volume/volume_info.h"

namespace kivo::main {

namespace fs = std::filesystem;

namespace {

// Follows links, so a link to a folder counts; a stat that fails for whatever reason, denied
// access included, reads as no folder.
bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool can_stat(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The path's drive is plugged in: a mount point left behind by an unplugged drive is an empty
// folder of the system disk. A relative path names no drive; it is never looked up against
// the working folder.
bool drive_there(const std::string& path) {
  fs::path p(path);
  // The order matters: a relative path stops at the first test, before the disk is looked at. The
  // last test looks at the root, not at the folder, so a missing folder on a present drive still
  // gives true.
  return p.is_absolute() && !volume::drive_missing(p) && can_stat(p.root_path());
}

std::optional<std::string> problem_of(const std::string& path) {
  auto checked = dest::check_root(path);
  if (checked) return std::nullopt;
  return checked.error().text;
}

// A folder on one of the kernel's own file systems is no drive: the run refuses it first.
std::optional<std::string> kernel_refusal(const std::string& path) {
  return card::kernel_file_system_refusal(path, volume::live_view());
}

}  // namespace

PathState presence_probe(const std::string& path) {
  if (!fs::path(path).is_absolute()) return {path, "no-drive"};
  // Asked before is_folder, since /proc/self is a real folder and would otherwise come out as
  // "here".
  if (auto refused = kernel_refusal(path)) return {path, "no-drive", std::move(refused)};
  if (is_folder(path)) return {path, "here"};
  return {path, drive_there(path) ? "no-folder" : "no-drive"};
}

DestinationStatus destination_probe(const std::string& path) {
  DestinationStatus s;
  s.path = path;
  if (auto refused = kernel_refusal(path)) {
    s.cloud = volume::cloud_folder_name(path);
    s.problem = std::move(refused);
    return s;
  }
  s.reachable = drive_there(path);
  if (s.reachable) {
    s.key = volume::drive_key(path);
    s.free_bytes = volume::free_space_within(path);
  }
  s.cloud = volume::cloud_folder_name(path);
  s.problem = problem_of(path);
  // Tied to reachable, so an unplugged drive or a relative path is not reported as a mere missing
  // folder. A plain file at the path does count as one.
  s.folder_missing = s.reachable && !is_folder(path);
  return s;
}

std::vector<PathState> presence_states(const std::vector<std::string>& paths,
                                       const std::vector<std::optional<PathState>>& answers) {
  std::vector<PathState> out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // A list of answers shorter than the paths is treated like empty slots: the rest become
    // unknown.
    if (i < answers.size() && answers[i]) {
      out.push_back(*answers[i]);
    } else {
      out.push_back({paths[i], "unknown"});
    }
  }
  return out;
}

std::vector<DestinationStatus> destination_statuses(
    const std::vector<std::string>& paths,
    const std::vector<std::optional<DestinationStatus>>& answers) {
  std::vector<DestinationStatus> out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i < answers.size() && answers[i]) {
      out.push_back(*answers[i]);
      continue;
    }
    DestinationStatus s;
    s.path = paths[i];
    // The path check needs no probe's answer, so "/mnt/x/../y" still gets its problem while
    // everything else about it stays unknown.
    s.problem = problem_of(paths[i]);
    s.unknown = true;
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::vector<PathState>> dest_presence_work(const std::vector<std::string>& paths,
                                                  const ProbeLaunch<PathState>& launch,
                                                  std::chrono::milliseconds limit,
                                                  const ProbeTiming& timing) {
  auto answers = probe_paths<PathState>(paths, limit, launch, timing);
  if (!answers) return fail(std::move(answers.error()));
  return presence_states(paths, *answers);
}

Result<std::vector<DestinationStatus>> destination_info_work(
    const std::vector<std::string>& paths, const ProbeLaunch<DestinationStatus>& launch,
    std::chrono::milliseconds limit, const ProbeTiming& timing) {
  auto answers = probe_paths<DestinationStatus>(paths, limit, launch, timing);
  if (!answers) return fail(std::move(answers.error()));
  return destination_statuses(paths, *answers);
}

Result<OrderedJson> dest_presence_command(const Args& args, const Call&) {
  return to_json(value_or_throw(dest_presence_work(args.texts("paths"))));
}

Result<OrderedJson> destination_info_command(const Args& args, const Call&) {
  return to_json(value_or_throw(destination_info_work(args.texts("paths"))));
}

}  // namespace kivo::main

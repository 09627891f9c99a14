/*
 * Writes a run's report into the session folders of each destination and later decides whether a
 * given path is such a report. write_report_files first reads the proof files of all destinations
 * and forms one verdict, then takes the destinations in turn: it places their folders below a held
 * handle, drops those it cannot use, renders one page and writes it to the rest. Failures are
 * gathered as problems while the loop goes on, and the result is an error when no report was
 * written. The PDF jobs carry the destination's device and inode, which reach_place compares
 * before handing out a view of that folder again.
 */
#include "report/report_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/text.h"
#include "card/obstacles.h"
#include "dest/root_checks.h"
#include "platform/beneath.h"

namespace kivo::report {

namespace {

constexpr char kNothingToReport[] =
    "no destination received footage, so there is nothing to report";

// A destination folder held by its handle, and its identity.
struct HeldDestination {
  platform::HeldFolder held;
  std::shared_ptr<platform::FileSystem> files;  // the view below it
  platform::FileIdentity identity;
};

// None when the root check refuses the path or the folder cannot be held. The identity comes from
// the held folder itself, so it describes the same folder as the view even if the path is later
// pointed elsewhere.
std::optional<HeldDestination> hold_destination(const std::string& path, platform::FileSystem& fs) {
  if (!dest::check_root(path)) return std::nullopt;
  auto held = platform::hold_folder(path);
  if (!held) return std::nullopt;
  HeldDestination d{*held, fs.beneath({*held}), held->identity};
  return d;
}

// Where the session folder lies below the destination: below the destination's path as given,
// or below a folder on the session folder's way that is the destination's own (`held`), however
// either path is spelt (one through a link to the other, say). None when it lies outside.
std::optional<std::filesystem::path> below_destination(const std::string& dest,
                                                       const HeldDestination* held,
                                                       const std::string& folder) {
  const std::filesystem::path f = std::filesystem::path(folder).lexically_normal();
  // The comparison by path text comes first and needs no handle, so it also works for a
  // destination that could not be held. With destination "/d" and folder "/d/run/./s" the result
  // is "run/s".
  if (dest::path_at_or_within(dest, folder)) {
    return f.lexically_relative(std::filesystem::path(dest).lexically_normal());
  }
  if (held == nullptr) return std::nullopt;
  // Climbs from the session folder towards the root, which itself is not compared. If the
  // destination is "/link", a link to "/data", and the folder is "/data/run/s", the third step
  // finds "/data" to be the held folder and the result is "run/s".
  for (std::filesystem::path at = f; at.has_relative_path(); at = at.parent_path()) {
    struct stat st {};
    // stat follows links, so a link that leads to the destination matches too. A level that does
    // not exist just moves the search one up.
    if (::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        platform::same_inode({st.st_dev, st.st_ino}, held->identity)) {
      return f.lexically_relative(at);
    }
  }
  return std::nullopt;
}

// Creates the first free name and writes the page into it; a failed write leaves no file.
Result<std::filesystem::path> write_new_report(platform::FileSystem& fs,
                                               const std::filesystem::path& folder,
                                               const std::string& base, const std::string& html,
                                               std::string& failed_name) {
  // The names tried are base.html, base-2.html, base-3.html and so on.
  for (std::uint64_t n = 1;; ++n) {
    const std::string name = n == 1 ? base + ".html" : base + "-" + std::to_string(n) + ".html";
    const std::filesystem::path file = folder / name;
    auto created = fs.create_new(file);
    if (!created) {
      // A taken name is the sole reason to try the next one. Any other error would likely repeat
      // for each number, and the loop has no upper limit.
      if (created.error().os_code == EEXIST) continue;
      failed_name = name;
      return fail(created.error());
    }
    Status s = (*created)->append(reinterpret_cast<const std::byte*>(html.data()), html.size());
    // A failed sync counts as a failed write, so a page that may not have reached the disk is
    // removed and not reported.
    if (s) s = (*created)->sync();
    // Closes the file before it may be removed; s already holds the outcome.
    created->reset();
    if (!s) {
      (void)fs.remove(file);
      failed_name = name;
      return fail(s.error());
    }
    return file;
  }
}

}  // namespace

Result<ReportOutcome> write_report_files(const SessionReport& session, const PageContext& context,
                                         platform::FileSystem& fs) {
  const std::string base = "offload-report-" + report_id(session.local_stamp, context.now);
  ReportOutcome out;
  ProblemList problems;
  // Read for all destinations before the loop, because the verdict printed on each page draws on
  // all of them. Entry i belongs to destination i.
  const std::vector<std::vector<CardFiles>> listed = read_session_files(session);
  const std::string verdict = session_verdict(session, listed);
  // Every folder given a report so far, by identity: one folder gets one report, however many
  // destinations name it and however they spell it.
  std::set<std::pair<std::uint64_t, std::uint64_t>> reported;
  for (std::size_t i = 0; i < session.destinations.size(); ++i) {
    const DestLine& dest = session.destinations[i];
    if (dest.status == "skipped") continue;
    const std::string label = quoted_value(dest.label);
    std::vector<const std::string*> folders;
    std::unordered_set<std::string_view> seen;
    for (const std::string& d : dest.session_dirs) {
      // Drops blank entries and exact repeats. Different spellings of one folder pass here and are
      // caught later by identity. The views in seen point into the session's own strings.
      if (!trim(d).empty() && seen.insert(d).second) folders.push_back(&d);
    }
    if (folders.empty()) {
      problems.add(label + ": nothing of this run was copied there, so it holds no report");
      continue;
    }
    // Every session folder is reached from the destination's handle; one outside it refuses
    // the whole destination.
    const bool usable_root = static_cast<bool>(dest::check_root(dest.path));
    // Can be empty for a usable root as well, for instance when the drive is gone. Its folders are
    // then reported as not there.
    const std::optional<HeldDestination> held =
        usable_root ? hold_destination(dest.path, fs) : std::nullopt;
    struct Target {
      const std::string* folder;         // as the run gave it
      std::filesystem::path below_held;  // below the destination folder
    };
    std::vector<Target> below;
    const std::string* outside = nullptr;
    for (const std::string* folder : folders) {
      std::optional<std::filesystem::path> rel;
      // A folder that fails the root check gets an empty relative path, so that it is refused
      // alone with its own message and does not count as outside, which would refuse the whole
      // destination.
      if (!dest::check_root(*folder)) {
        rel.emplace();  // refused below, as it is
      } else if (usable_root) {
        rel = below_destination(dest.path, held ? &*held : nullptr, *folder);
      }
      if (!rel) {
        outside = folder;
        break;
      }
      below.push_back({folder, std::move(*rel)});
    }
    if (outside != nullptr) {
      problems.add(label + ": " + quoted_path(*outside) + " is not inside " +
                   quoted_path(dest.path) + ", so no report was written for this destination");
      continue;
    }
    std::vector<Target> targets;
    for (const Target& t : below) {
      if (Status s = dest::check_root(*t.folder); !s) {
        problems.add(label + ": " + s.error().text);
        continue;
      }
      // Starts as "no such file", which stands when the destination could not be held.
      Result<platform::FileState> there = fail(Error::system(ENOENT));
      if (held) there = held->files->state_of(held->held.path / t.below_held);
      // A link or mount point on the way gets its own message with the reason, since "is not
      // there" would mislead someone who can see the folder.
      if (!there && platform::met_link_or_mount(there.error())) {
        problems.add(label + ": no report was written in " + quoted_path(*t.folder) + " (" +
                     card::error_text(there.error()) + ")");
        continue;
      }
      if (!there) {
        problems.add(label + ": " + quoted_path(*t.folder) + " is not there");
        continue;
      }
      // The set outlives the loop over destinations, so a folder already taken by an earlier
      // destination is passed over without a problem.
      if (reported.insert({there->device, there->inode}).second) targets.push_back(t);
    }
    // Checked before rendering, so no page is built that has nowhere to go.
    if (targets.empty()) continue;
    // Shared by the PDF jobs of this destination, which keep the text alive after this function
    // returns.
    auto html = std::make_shared<const std::string>(
        render_report_html(session, i, context, verdict, listed[i]));
    // Destinations with another status still get the HTML report, but no PDF.
    const bool pdf = dest.status == "verified" || dest.status == "partial";
    for (const Target& t : targets) {
      std::string failed_name;
      auto file =
          write_new_report(*held->files, held->held.path / t.below_held, base, *html, failed_name);
      const std::filesystem::path given = std::filesystem::path(*t.folder);
      // state_of also succeeds for a plain file, so a session path that names one is first noticed
      // here, when a file is to be created below it.
      if (!file && file.error().os_code == ENOTDIR) {
        problems.add(label + ": " + quoted_path(*t.folder) +
                     " is not there");  // a file, not a folder
        continue;
      }
      if (!file) {
        problems.add(quoted_path(given / failed_name) + ": " + card::error_text(file.error()));
        continue;
      }
      // The file was written through the held folder, but the caller gets the path in the run's
      // own spelling; just the file name, which may carry a number, comes from the write.
      out.paths.push_back(path_text(given / file->filename()));
      if (pdf) {
        out.pdf_jobs.push_back(
            {given / file->filename(), html,
             ReportPlace{held->held.path, held->identity.device, held->identity.inode, *file}});
      }
    }
  }
  out.problems = problems.listed();
  // One written report makes the call a success, with the problems alongside. With none written,
  // they become the error text, or the fixed message when there are none, as when all destinations
  // were skipped.
  if (!out.paths.empty()) return out;
  if (problems.empty()) return fail(Error::other(kNothingToReport));
  return fail(Error::other(problems.joined()));
}

std::shared_ptr<platform::FileSystem> reach_place(const ReportPlace& place) {
  auto held = platform::hold_folder(place.destination);
  struct stat st {};
  // fstat asks the open handle, not the path, so the folder compared is the very one the view is
  // then built on.
  if (!held || ::fstat(held->fd->get(), &st) != 0 || st.st_dev != place.device ||
      st.st_ino != place.inode) {
    return nullptr;
  }
  return platform::default_file_system()->beneath({std::move(*held)});
}

Result<std::filesystem::path> locate_report(const std::string& path) {
  // Resolves links and fails when the path does not exist. The name tests below therefore see the
  // real file: a link called "offload-report-1.html" that leads to "notes.txt" is refused.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return fail(Error::other("report not found"));
  std::filesystem::path resolved(real);
  ::free(real);
  const Error not_report = Error::other("not an offload report");
  std::string name = resolved.filename().string();
  if (name.empty() || !valid_utf8(name)) return fail(not_report);
  constexpr std::string_view kPrefix = "offload-report-";
  bool accepted =
      name == "offload-report.html" || (name.starts_with(kPrefix) && name.ends_with(".html"));
  // A PDF counts when its HTML lies beside it: "offload-report-7.pdf" needs a regular file
  // "offload-report-7.html" in the same folder.
  if (!accepted && name.starts_with(kPrefix) && name.ends_with(".pdf")) {
    std::filesystem::path html = resolved;
    html.replace_extension("html");
    struct stat st {};
    accepted = ::stat(html.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  struct stat st {};
  // A matching name is not enough, since a folder could bear it too.
  if (!accepted || ::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(not_report);
  }
  return resolved;
}

}  // namespace kivo::report

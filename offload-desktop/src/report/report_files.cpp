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
#include "dest/root_checks.h"

namespace kivo::report {

namespace {

constexpr char kNothingToReport[] =
    "no destination received footage, so there is nothing to report";

// The folder's identity, when the path is an existing folder.
std::optional<std::pair<dev_t, ino_t>> folder_identity(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

// Creates the first free name and writes the page into it; a failed write leaves no file.
Result<std::filesystem::path> write_new_report(platform::FileSystem& fs,
                                               const std::filesystem::path& folder,
                                               const std::string& base, const std::string& html,
                                               std::string& failed_path) {
  for (std::uint64_t n = 1;; ++n) {
    std::filesystem::path file =
        folder / (n == 1 ? base + ".html" : base + "-" + std::to_string(n) + ".html");
    auto created = fs.create_new(file);
    if (!created) {
      if (created.error().os_code == EEXIST) continue;
      failed_path = path_text(file);
      return fail(created.error());
    }
    Status s = (*created)->append(reinterpret_cast<const std::byte*>(html.data()), html.size());
    if (s) s = (*created)->sync();
    created->reset();
    if (!s) {
      ::unlink(file.c_str());
      failed_path = path_text(file);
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
  const std::vector<std::vector<CardFiles>> listed = read_session_files(session);
  const std::string verdict = session_verdict(session, listed);
  // Every folder given a report so far, by identity: one folder gets one report, however many
  // destinations name it and however they spell it.
  std::set<std::pair<dev_t, ino_t>> reported;
  for (std::size_t i = 0; i < session.destinations.size(); ++i) {
    const DestLine& dest = session.destinations[i];
    if (dest.status == "skipped") continue;
    const std::string label = quoted_value(dest.label);
    std::vector<const std::string*> folders;
    std::unordered_set<std::string_view> seen;
    for (const std::string& d : dest.session_dirs) {
      if (!trim(d).empty() && seen.insert(d).second) folders.push_back(&d);
    }
    if (folders.empty()) {
      problems.add(label + ": the run did not say where its cards landed");
      continue;
    }
    // A session folder outside the destination's own folder refuses the whole destination.
    const bool usable_root = static_cast<bool>(dest::check_root(dest.path));
    auto outside = std::find_if(folders.begin(), folders.end(), [&](const std::string* f) {
      return dest::check_root(*f) && !(usable_root && dest::path_at_or_within(dest.path, *f));
    });
    if (outside != folders.end()) {
      problems.add(label + ": " + quoted_path(**outside) + " is not inside " +
                   quoted_path(dest.path) + ", so no report was written for this destination");
      continue;
    }
    std::vector<const std::string*> targets;
    for (const std::string* folder : folders) {
      if (Status s = dest::check_root(*folder); !s) {
        problems.add(label + ": " + s.error().text);
        continue;
      }
      auto identity = folder_identity(*folder);
      if (!identity) {
        problems.add(label + ": " + quoted_path(*folder) + " is not there");
        continue;
      }
      if (reported.insert(*identity).second) targets.push_back(folder);
    }
    if (targets.empty()) continue;
    auto html = std::make_shared<const std::string>(
        render_report_html(session, i, context, verdict, listed[i]));
    const bool pdf = dest.status == "verified" || dest.status == "partial";
    for (const std::string* folder : targets) {
      std::string failed_path;
      auto file = write_new_report(fs, *folder, base, *html, failed_path);
      if (!file) {
        problems.add(quoted_path(failed_path) + ": " + file.error().text);
        continue;
      }
      out.paths.push_back(path_text(*file));
      if (pdf) out.pdf_jobs.push_back({*file, html});
    }
  }
  out.problems = problems.listed();
  if (!out.paths.empty()) return out;
  if (problems.empty()) return fail(Error::other(kNothingToReport));
  return fail(Error::other(problems.joined()));
}

Result<std::filesystem::path> locate_report(const std::string& path) {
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
  if (!accepted && name.starts_with(kPrefix) && name.ends_with(".pdf")) {
    std::filesystem::path html = resolved;
    html.replace_extension("html");
    struct stat st {};
    accepted = ::stat(html.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  struct stat st {};
  if (!accepted || ::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(not_report);
  }
  return resolved;
}

}  // namespace kivo::report

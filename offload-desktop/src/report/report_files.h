// Writing a run's report into the session folders of its destinations, and telling which paths
// are reports at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file_system.h"
#include "report/report_page.h"
#include "report/session_report.h"

namespace kivo::report {

// Where a report was written: its destination folder, by path and by what folder it was then
// (device and inode), and the report's path in the view below it.
struct ReportPlace {
  std::filesystem::path destination;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::filesystem::path report;
};

// One written report that gets a PDF copy. Every job of one destination holds the same page.
struct PdfJob {
  std::filesystem::path report_path;
  std::shared_ptr<const std::string> html;
  // Its PDF goes beside it the same way, below a handle of its destination folder. None:
  // report_path on the process's own file system.
  std::optional<ReportPlace> place = {};
};

// The view below the report's destination folder (no link followed, no mount crossed there),
// held while the answer lives; none when the folder at that path is no longer the one the
// report was written in (another drive there now, or none).
std::shared_ptr<platform::FileSystem> reach_place(const ReportPlace& place);

struct ReportOutcome {
  std::vector<std::string> paths;
  std::vector<std::string> problems;
  std::vector<PdfJob> pdf_jobs;  // never part of the answer
};

// Renders each destination's page once and writes it into each of its session folders under a
// free name (a file is created only where none is, and removed again when its write fails). Each
// destination's folder is held by a handle and its session folders are reached from it alone: a
// session folder reached only through a link or a mount point gets no report, with a problem
// that names it. A destination naming a session folder outside its own folder (by the folders
// themselves, however spelled) gets no report at all, and a folder named more than once, by one
// destination or by several, gets one report. Problems quote the labels cut and are listed as
// ProblemList lists them; the error: those joined by "; ", or the nothing-to-report text.
Result<ReportOutcome> write_report_files(const SessionReport& session, const PageContext& context,
                                         platform::FileSystem& fs);

// The canonical path of an existing report (its HTML, or its PDF beside its HTML); else
// "report not found" or "not an offload report".
Result<std::filesystem::path> locate_report(const std::string& path);

}  // namespace kivo::report

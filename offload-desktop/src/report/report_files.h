// Writing a run's report into the session folders of its destinations, and telling which paths
// are reports at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file_system.h"
#include "report/report_page.h"
#include "report/session_report.h"

namespace kivo::report {

// One written report that gets a PDF copy. Every job of one destination holds the same page.
struct PdfJob {
  std::filesystem::path report_path;
  std::shared_ptr<const std::string> html;
  // The view the report was written through, below its destination's held folder (no link
  // followed, no mount crossed), and the report's path there: its PDF goes beside it the same
  // way. No view: report_path on the process's own file system.
  std::shared_ptr<platform::FileSystem> files = {};
  std::filesystem::path in_view = {};
};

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
Result<ReportOutcome> write_report_files(
    const SessionReport& session, const PageContext& context,
    platform::FileSystem& fs = *platform::default_file_system());

// The canonical path of an existing report (its HTML, or its PDF beside its HTML); else
// "report not found" or "not an offload report".
Result<std::filesystem::path> locate_report(const std::string& path);

}  // namespace kivo::report

// The report commands: writing a run's session report (and starting its PDF copies), opening a
// report, and where a report's PDF copy lies.
#pragma once

#include "base/error.h"
#include "main/args.h"
#include "main/call.h"
#include "main/json.h"
#include "report/session_report.h"

namespace kivo::main {

// A session date: YYYY-MM-DD.
inline constexpr std::size_t kSessionDateBytes = 10;
// Each text of the session at most as long as the run takes it, a longer one cut and marked
// "…": a report holds each in every destination's copy, and every note, on each of its pages.
void cut_session_texts(report::SessionReport& session);

Result<OrderedJson> write_session_report(const Args& args, const Call& call);
Result<OrderedJson> open_report(const Args& args, const Call& call);
Result<OrderedJson> report_pdf_path(const Args& args, const Call& call);

// The report found for the page's path, shown in the file manager.
Status open_report_work(const std::string& path);

}  // namespace kivo::main

#include "main/report_commands.h"

#include <ctime>

#include "base/text.h"
#include "main/app_config.h"
#include "main/card_ops.h"
#include "main/computer_name.h"
#include "main/requests.h"
#include "report/report_files.h"
#include "report_pdf/pdf_job.h"
#include "settings/settings_file.h"

namespace kivo::main {

Result<OrderedJson> write_session_report(const Args& a, const Call& call) {
  auto session = a.session_report("session");
  // The paper is the operator's setting, whatever the page sent.
  session.paper = settings::settings_or_default().report_paper;
  const bool letter = report_pdf::paper_is_letter(session.paper);
  report::PageContext context{computer_name(), kVersion,
                              static_cast<std::int64_t>(std::time(nullptr))};
  auto outcome = report::write_report_files(session, context);
  if (!outcome) return fail(outcome.error());
  if (!outcome->pdf_jobs.empty()) {
    report_pdf::start_report_pdf_thread(call.app ? call.app->report_printer() : nullptr,
                                        std::move(outcome->pdf_jobs), letter);
  }
  OrderedJson answer = OrderedJson::object();
  answer["paths"] = outcome->paths;
  answer["problems"] = outcome->problems;
  return answer;
}

Status open_report_work(const std::string& path) {
  auto report = report::locate_report(path);
  if (!report) return fail(report.error());
  return open_in_explorer(path_text(*report));
}

Result<OrderedJson> open_report(const Args& a, const Call&) {
  if (Status s = open_report_work(a.text("path")); !s) return fail(s.error());
  return nullptr;
}

Result<OrderedJson> report_pdf_path(const Args& a, const Call&) {
  auto pdf = report_pdf::report_pdf_path_work(a.text("path"));
  if (!pdf) return nullptr;
  return *pdf;
}

}  // namespace kivo::main

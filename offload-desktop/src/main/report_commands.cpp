#include "main/report_commands.h"

#include <ctime>

#include "base/text.h"
#include "card/name_checks.h"
#include "main/app_config.h"
#include "main/card_ops.h"
#include "main/computer_name.h"
#include "main/requests.h"
#include "report/report_files.h"
#include "report_pdf/pdf_job.h"
#include "settings/settings_file.h"

namespace kivo::main {

void cut_session_texts(report::SessionReport& s) {
  auto cut = [](std::string& text, std::size_t max_bytes) {
    if (text.size() > max_bytes) text = bounded_text(std::move(text), max_bytes);
  };
  // The names a run takes, at the length the run takes them; its date has ten characters.
  cut(s.client, card::kMaxNamePartBytes);
  cut(s.project, card::kMaxNamePartBytes);
  cut(s.date, kSessionDateBytes);
  cut(s.verdict, kNameBytes);
  cut(s.layout, kPathBytes);
  cut(s.contents, kNameBytes);
  cut(s.local_time, kNameBytes);
  cut(s.local_stamp, kNameBytes);
  cut(s.paper, kNameBytes);
  for (report::CardLine& c : s.cards) {
    cut(c.name, card::kMaxNamePartBytes);
    cut(c.camera, card::kMaxNamePartBytes);
    cut(c.status, kNameBytes);
    cut(c.error, kRefusalBytes);  // a run's error reaches the page as a refusal does
  }
  for (report::DestLine& d : s.destinations) {
    cut(d.label, kTextBytes);  // as the settings keep it
    cut(d.status, kNameBytes);
    cut(d.independence, kPathBytes);
  }
  // A note: a card's name and one of its run's warnings, which give a path at most whole.
  for (std::string& note : s.notes) cut(note, kRefusalBytes + kPathBytes);
}

Result<OrderedJson> write_session_report(const Args& a, const Call& call) {
  auto session = a.session_report("session");
  cut_session_texts(session);
  // The paper is the operator's setting, whatever the page sent.
  session.paper = settings::settings_or_default().report_paper;
  const bool letter = report_pdf::paper_is_letter(session.paper);
  report::PageContext context{computer_name(), kVersion,
                              static_cast<std::int64_t>(std::time(nullptr))};
  auto outcome = report::write_report_files(session, context, platform::real_files());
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

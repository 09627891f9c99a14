// The "rozaveruva" scheme: report pages served to the hidden report-printing windows only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::main {

inline constexpr char kReportScheme[] = "rozaveruva";
// A report page needs its inline styles and its data: fonts and images; its own readiness is
// seen by a script of the window layer, which no page policy governs. Nothing else: no script
// of the page, no eval, no request to any host, no form.
inline constexpr char kReportPolicy[] =
    "default-src 'none'; style-src 'unsafe-inline'; font-src data:; img-src data:; "
    "base-uri 'none'; form-action 'none'";

// The page stored for a request path ("/" when empty); none without one.
using ReportPageStore = std::function<std::optional<std::string>(std::string_view path)>;
void set_report_page_store(ReportPageStore store);

// The page for a request of the web view labelled `label`, as "text/html; charset=utf-8": the
// PDF job's page of that view's own suffix, else the page the store set here holds for the
// path; none when the label does not begin "report-pdf-" or neither has a page.
std::optional<std::string> serve_report_scheme(std::string_view label, std::string_view path);

}  // namespace kivo::main

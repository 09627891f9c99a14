/*
 * Covers the report label rule from both sides: whose close request stops the runs, and who is
 * served report pages. Both tests change process-wide state, the run registry and the page store,
 * and take their own entries out again at the end.
 */
#include "main/window_events.h"

#include <gtest/gtest.h>

#include "main/report_scheme.h"
#include "main/run_registry.h"

namespace kivo::main {
namespace {

TEST(WindowEvents, OnlyACloseOfANonReportWindowStopsTheRuns) {
  struct Case {
    const char* label;
    WindowEvent event;
    bool stops;
  };
  const Case cases[] = {
      {"main", WindowEvent::kOther, false},
      {"report-pdf-3", WindowEvent::kCloseRequested, false},
      {"report-pdf-", WindowEvent::kCloseRequested, false},
      {"report-pdf", WindowEvent::kCloseRequested, true},  // no final dash: not exempt
      {"Report-pdf-1", WindowEvent::kCloseRequested, true},
      {"main", WindowEvent::kCloseRequested, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Both runs are registered anew for each row, so a stop set by an earlier row cannot carry
    // over; two of them show that the stop is not limited to one run.
    auto one = run_registry().register_run({"win-run-1", "", {}})->stop;
    auto two = run_registry().register_run({"win-run-2", "", {}})->stop;
    on_window_event(c.label, c.event);
    EXPECT_EQ(one->load(), c.stops);
    EXPECT_EQ(two->load(), c.stops);
    run_registry().unregister_run("win-run-1");
    run_registry().unregister_run("win-run-2");
  }
}

TEST(ReportScheme, ServesStoredPagesToReportWindowsOnly) {
  set_report_page_store([](std::string_view path) -> std::optional<std::string> {
    if (path == "/r1") return "<p>report</p>";
    if (path == "/") return "<p>root</p>";
    return std::nullopt;
  });
  EXPECT_EQ(serve_report_scheme("report-pdf-1", "/r1"), "<p>report</p>");
  // An empty path is served as "/": the store itself has no page for "".
  EXPECT_EQ(serve_report_scheme("report-pdf-1", ""), "<p>root</p>");
  EXPECT_FALSE(serve_report_scheme("report-pdf-1", "/other"));
  EXPECT_FALSE(serve_report_scheme("main", "/r1"));
  EXPECT_FALSE(serve_report_scheme("report-pdf", "/r1"));
  // With the store removed, the path served above gives none.
  set_report_page_store(nullptr);
  EXPECT_FALSE(serve_report_scheme("report-pdf-1", "/r1"));
}

}  // namespace
}  // namespace kivo::main

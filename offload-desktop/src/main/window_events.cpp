/*
 * Filters window events by label and kind, so that only a close request outside report windows
 * reaches the run registry.
 */
#include "main/window_events.h"

#include "main/run_registry.h"

namespace kivo::main {

bool is_report_pdf_window(std::string_view label) { return label.starts_with("report-pdf-"); }

void on_window_event(std::string_view window_label, WindowEvent event) {
  if (is_report_pdf_window(window_label)) return;
  if (event != WindowEvent::kCloseRequested) return;
  run_registry().stop_all_runs();
}

}  // namespace kivo::main

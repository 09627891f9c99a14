// What the program does with the events of its windows.
#pragma once

#include <string_view>

namespace kivo::main {

enum class WindowEvent { kCloseRequested, kOther };

// A close request on any window but a hidden report-printing one ("report-pdf-…") stops every
// registered run. Nothing is awaited and the close is never prevented.
void on_window_event(std::string_view window_label, WindowEvent event);

bool is_report_pdf_window(std::string_view label);

}  // namespace kivo::main

// Hidden web views for printing reports: labelled "report-pdf-…", with a content manager of
// their own that carries no bridge, so the report pages they load (full of card and file names)
// cannot call a command.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace kivo::shell {

struct HiddenView {
  GtkWidget* window = nullptr;  // an offscreen window, never shown on the screen
  WebKitWebView* view = nullptr;
};

// "report-pdf-" and a counter of the process.
std::string next_report_view_label();
// A view of `width` x `height` logical pixels; `init_script`, when given, runs at the start of
// every top-level document it loads.
HiddenView new_hidden_view(const std::string& label, int width = 800, int height = 1100,
                           const std::string& init_script = "");
// Tells the window-event handler of the close, then destroys the window and its view.
void close_hidden_view(HiddenView& v);

}  // namespace kivo::shell

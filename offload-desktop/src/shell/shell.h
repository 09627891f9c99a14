// Kivo's window layer on GTK 3 and WebKitGTK: the main window and its web view, the page served
// on our own secure scheme, the command bridge, events, dialogs, notifications and the hidden
// report views. Everything here runs on the GTK main thread unless it says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "main/startup.h"

namespace kivo::shell {

inline constexpr char kPageScheme[] = "kivo";
// The main window's page.
inline constexpr char kPageOrigin[] = "kivo://app/";

class ShellApp;

// The framework as start-up assembles it; one per process.
class GtkShell : public main::AppBuilder {
 public:
  void add_plugin(main::Plugin plugin) override { plugins_.push_back(plugin); }
  void register_uri_scheme(const std::string& scheme, main::SchemeHandler handler) override;
  void set_window_event_handler(main::WindowEventHandler handler) override;
  void set_invoke_handler(main::InvokeHandler handler) override;
  Status run(const main::AppConfig& config) override;

 private:
  std::vector<main::Plugin> plugins_;
  std::vector<std::pair<std::string, main::SchemeHandler>> schemes_;
};

// The state of the running window layer (set up by GtkShell::run).
struct ShellState {
  main::AppConfig config;
  main::WindowEventHandler window_events;
  main::InvokeHandler invoke;
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;    // the main window; null once destroyed
  WebKitWebView* view = nullptr;  // its web view; null once destroyed
  std::shared_ptr<ShellApp> app;  // the application handle given to commands
  std::vector<std::string> argv;  // for a relaunch
};
ShellState& state();

// The label a view was created with ("main", "report-pdf-1", ...).
std::string view_label(WebKitWebView* view);
void set_view_label(WebKitWebView* view, const std::string& label);

// Navigation stays on our schemes, no new windows, no context menu.
void lock_down_view(WebKitWebView* view);

}  // namespace kivo::shell

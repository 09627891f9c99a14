// The command bridge between the main view's page and the dispatcher, and the events pushed to
// the page. Only the main view's content manager carries the bridge.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <string>

#include "main/call.h"
#include "main/plugins.h"

namespace kivo::shell {

// The application handle: usable from any thread; GTK work is posted to the main loop.
class ShellApp : public main::App, public main::PluginHost {
 public:
  void emit(std::string_view event, std::string payload_json) override;
  void pick_folder(std::optional<std::string> start,
                   std::function<void(std::optional<std::string>)> done) override;
  Status notify(const std::string& title, const std::string& body) override;
  Status fit_window(
      const std::string& window,
      const std::function<main::WindowFit(const main::WindowGeometry&)>& plan) override;
  Status relaunch() override;
  std::shared_ptr<report_pdf::PrintHost> report_printer() override;

  // The main thread's side of emit(): runs every queued event in one script, in order.
  void flush_events();

 private:
  std::mutex mu_;
  std::string pending_;  // script text of the queued events
};

// A content manager with the "kivo" message handler and the page-side interface injected at
// document start into the top frame.
WebKitUserContentManager* new_main_content_manager();

}  // namespace kivo::shell

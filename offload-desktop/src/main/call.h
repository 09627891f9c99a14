// One command call from a page: its name and arguments, where it came from, and the path its
// single answer goes back on. The window layer (and the test host) fill it in.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/text.h"
#include "main/json.h"
#include "main/window_fit.h"
#include "report_pdf/print_host.h"

namespace kivo::main {

// The application handle: what commands may ask of the window layer. Usable from any thread.
class App {
 public:
  virtual ~App() = default;
  // A named event with a JSON payload, to every page that listens; a failed delivery is dropped.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // The folder dialog; `done` is called once, on any thread, with the chosen folder or none.
  virtual void pick_folder(std::optional<std::string> start,
                           std::function<void(std::optional<std::string>)> done) = 0;
  // A desktop notification; the error's text says why it could not be shown.
  virtual Status notify(const std::string& title, const std::string& body) = 0;
  // Fits the height of the window labelled `window`: reads its geometry, asks `plan`, and
  // carries the answer out (the resize, then the move; a failed move is ignored). Fails with
  // the window system's text when the window cannot be read or resized. Called on the thread
  // that runs the commands. Without a window of its own, a handle has nothing to fit.
  virtual Status fit_window(const std::string& window,
                            const std::function<WindowFit(const WindowGeometry&)>& plan) {
    (void)plan;
    return fail(Error::other("there is no window " + window + " to fit"));
  }
  // What prints report pages to PDF; none where the program has no window to print with.
  virtual std::shared_ptr<report_pdf::PrintHost> report_printer() { return nullptr; }
};

// Where the answer of one call goes. Safe from any thread; the first answer wins and any later
// one is dropped, so a call is answered exactly once.
class Reply {
 public:
  virtual ~Reply() = default;
  // The answer as JSON text.
  void resolve(std::string json) {
    if (!done_.exchange(true)) send(true, std::move(json));
  }
  // The call fails with this text, cut to the bound of every refusal.
  void reject(std::string text) {
    if (!done_.exchange(true)) send(false, bounded_refusal(std::move(text)));
  }

 protected:
  virtual void send(bool ok, std::string payload) = 0;

 private:
  std::atomic<bool> done_{false};
};

struct Call {
  std::string name;
  Json args;           // the argument object; anything else counts as no arguments
  std::string window;  // label of the calling window
  std::shared_ptr<App> app;
  std::shared_ptr<Reply> reply;
  // Set by read_call_args when the text nests too deep: the argument it does so under, which
  // the command refuses.
  std::optional<std::string> too_deep = std::nullopt;
};

}  // namespace kivo::main

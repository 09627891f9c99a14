#include "shell/self_check.h"

#ifdef KIVO_TEST_HOOKS

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "main/commands.h"
#include "main/computer_name.h"
#include "main/jobs.h"
#include "main/json.h"
#include "main/report_scheme.h"
#include "main/run_registry.h"
#include "shell/bridge.h"
#include "shell/hidden_view.h"
#include "shell/shell.h"

namespace kivo::shell {

namespace {

constexpr char kRunToken[] = "self-check-run";

// A state of the page to snapshot: a script run in the page until its promise settles.
struct PageState {
  std::string name;
  std::string script;
};

struct SelfTest {
  std::string png;
  std::vector<PageState> states;
  std::size_t next_state = 0;
  int failures = 0;
  bool finished = false;
  StopFlag run_stop;
  HiddenView hidden;
  int downloads = 0;  // started by a view
  int downloads_cancelled = 0;
};

SelfTest& st() {
  static auto* t = new SelfTest();
  return *t;
}

void check(bool ok, const std::string& what) {
  std::printf("self-check: %s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++st().failures;
}

// Runs an async function body in the view's page and hands its JSON text result on.
void run_in_page(WebKitWebView* view, const char* body, void (*next)(const main::Json&)) {
  webkit_web_view_call_async_javascript_function(
      view, body, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto next = reinterpret_cast<void (*)(const main::Json&)>(data);
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            res, &err);
        main::Json result;
        if (v) {
          char* s = jsc_value_to_string(v);
          result = main::Json::parse(s ? s : "", nullptr, false);
          g_free(s);
          g_object_unref(v);
        } else {
          check(false, std::string("page script: ") + (err ? err->message : "failed"));
          g_clear_error(&err);
        }
        next(result);
      },
      reinterpret_cast<gpointer>(next));
}

void finish_and_close();

class NoReply : public main::Reply {
 protected:
  void send(bool, std::string) override {}
};

bool save_snapshot(GObject* source, GAsyncResult* res, const std::string& png) {
  GError* err = nullptr;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &err);
  if (!surface) {
    check(false, std::string("snapshot: ") + (err ? err->message : "failed"));
    g_clear_error(&err);
    return false;
  }
  bool ok = cairo_surface_write_to_png(surface, png.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  check(ok, "snapshot saved to " + png);
  return ok;
}

void on_snapshot(GObject* source, GAsyncResult* res, gpointer) {
  save_snapshot(source, res, st().png);
  finish_and_close();
}

std::string state_png(const PageState& s) {
  return (std::filesystem::path(st().png).parent_path() / ("kivo-window-" + s.name + ".png"))
      .string();
}

// Each listed state in turn: its script, then a snapshot beside the main one.
void next_state() {
  if (st().next_state >= st().states.size()) {
    webkit_web_view_get_snapshot(state().view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot, nullptr);
    return;
  }
  run_in_page(state().view, st().states[st().next_state].script.c_str(), [](const main::Json&) {
    webkit_web_view_get_snapshot(
        state().view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer) {
          const PageState& s = st().states[st().next_state++];
          save_snapshot(source, res, state_png(s));
          next_state();
        },
        nullptr);
  });
}

void on_download_failed(WebKitDownload*, GError* error, gpointer) {
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    ++st().downloads_cancelled;
  }
}

// Seen after the window layer's own handler has cancelled the download.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  ++st().downloads;
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

// No download was let through.
void check_downloads() {
  check(st().downloads >= 2 && st().downloads_cancelled == st().downloads,
        "every download a view started was cancelled: " + std::to_string(st().downloads_cancelled) +
            " of " + std::to_string(st().downloads));
}

void after_hidden(const main::Json& r) {
  check(r.value("kivo", "") == "undefined", "a report view has no page-side interface");
  check(r.value("bridge", "") == "undefined", "a report view has no bridge");
  check(r.value("text", "") == "report for the self-check", "a report view gets its page");
  close_hidden_view(st().hidden);
  check(!st().run_stop->load(), "closing a report view leaves the runs running");
  next_state();
}

// KIVO_SELF_TEST_STATES names a JSON list of {"name", "script"}; names are kept to
// [a-z0-9-] so each makes a plain file name.
void load_states() {
  const char* file = std::getenv("KIVO_SELF_TEST_STATES");
  if (!file || !*file) return;
  std::ifstream in(file);
  main::Json list = main::Json::parse(in, nullptr, false);
  if (!list.is_array()) {
    check(false, std::string("the page states in ") + file + " are a JSON list");
    return;
  }
  for (const auto& e : list) {
    std::string name = e.is_object() ? e.value("name", "") : "";
    bool plain = !name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") ==
                                      std::string::npos;
    if (!plain || !e.value("script", main::Json()).is_string()) {
      check(false, "a page state has a plain name and a script: " + main::dump(e));
      continue;
    }
    st().states.push_back({name, e["script"].get<std::string>()});
  }
}

void on_hidden_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_hidden_loaded), nullptr);
  run_in_page(view,
              "return JSON.stringify({kivo: typeof window.kivo,"
              " bridge: typeof (window.webkit && window.webkit.messageHandlers &&"
              " window.webkit.messageHandlers.kivo), text: document.body.textContent});",
              after_hidden);
}

void after_event(const main::Json& r) {
  check(r.is_object() && r.value("token", "") == "self-check" && r.value("done_files", 0) == 1,
        "an event sent from a worker thread reached the page: " + main::dump(r));
  // A hidden report view: its page comes from the report scheme, and it has no bridge.
  main::set_report_page_store([](std::string_view path) -> std::optional<std::string> {
    if (path == "/self-check") return "<!doctype html><p>report for the self-check</p>";
    return std::nullopt;
  });
  st().hidden = new_hidden_view(next_report_view_label());
  g_signal_connect(st().hidden.view, "load-changed", G_CALLBACK(on_hidden_loaded), nullptr);
  webkit_web_view_load_uri(st().hidden.view, "rozaveruva://report/self-check");
  // Downloads the main view and a report view start are cancelled alike.
  g_object_unref(webkit_web_view_download_uri(state().view, "kivo://app/index.html"));
  g_object_unref(webkit_web_view_download_uri(st().hidden.view, "rozaveruva://report/self-check"));
}

void after_calls(const main::Json& r) {
  check(r.value("name", "?") == main::computer_name(), "a command answered: machine_name");
  check(r.value("notFound", "") == "Command Drives not found", "an unknown name is refused");
  check(r.value("argError", "") ==
            "invalid args `path` for command `eject_drive`: command eject_drive missing "
            "required key path",
        "an argument error is refused with its text");
  check(r.value("deepError", "") ==
            "invalid args `x` for command `machine_name`: recursion limit exceeded: more than "
            "64 levels of nesting",
        "a request nested too deep is refused: " + r.value("deepError", "?"));
  check(r.value("framed", "") == "function", "a frame the page made reaches the message handler");
  for (const char* key : {"fromFrame", "unkeyed", "forged"}) {
    check(r.value(key, "") == "nothing",
          std::string("a message from outside the page-side interface gets no answer (") + key +
              "): " + r.value(key, "?"));
  }
  check(r.value("keyHidden", false), "the page's own scripts do not see the bridge's key");
  check(r.value("version", "") == main::kVersion, "the page reads the version");
  check(r.value("secure", false), "the page is a secure context");
  check(r.value("inlineBlocked", false), "an inline script the policy does not list is blocked");
  check(r.value("noWindow", false), "the page cannot open a window");
  check(r.value("stayed", false), "the page cannot navigate off our scheme");
  const main::Json& drives = r.contains("drives") ? r["drives"] : main::Json();
  check(drives.is_array(), "the drive list answers: " + main::dump(drives).substr(0, 200));
  // With a recorded system (a test-hook build), its card is in the list.
  if (const char* card = std::getenv("KIVO_SELF_TEST_CARD"); card && *card && drives.is_array()) {
    bool listed = false;
    for (const auto& d : drives) listed = listed || (d.is_object() && d.value("path", "") == card);
    check(listed, std::string("the recorded card is listed: ") + card);
  }
  check(r.contains("fit") && r["fit"].is_null(), "the window was fitted to the screen");
  // The event comes from a worker thread, as a run's progress does.
  std::thread([] {
    main::OrderedJson p = {{"token", "self-check"}, {"done_files", 1}, {"total_files", 3}};
    state().app->emit("offload-progress", main::dump(p));
  }).join();
  run_in_page(state().view,
              "return JSON.stringify(await Promise.race([window.__selfCheckEvent,"
              " new Promise((r) => setTimeout(() => r(null), 5000))]));",
              after_event);
}

void on_main_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_main_loaded), nullptr);
  run_in_page(view, R"JS(
    window.__selfCheckEvent = new Promise((resolve) => {
      const un = kivo.listen("offload-progress", (e) => { un(); resolve(e.payload); });
    });
    const name = await kivo.invoke("machine_name", {});
    const fit = await kivo.invoke("fit_window_height", {contentPx: 100000});
    let notFound = "", argError = "";
    try { await kivo.invoke("Drives", {}); } catch (e) { notFound = String(e); }
    try { await kivo.invoke("eject_drive", {}); } catch (e) { argError = String(e); }
    // Nesting is bounded over the whole request, under a key no command reads too.
    let deep = [], deepError = "";
    for (let i = 0; i < 1000; ++i) deep = [deep];
    try { await kivo.invoke("machine_name", {x: deep}); } catch (e) { deepError = String(e); }
    const drives = await kivo.invoke("drives", {}).catch((e) => String(e));
    // A frame the page's script makes, and a message sent around the interface: neither gets
    // an answer (WebKit settles an unanswered call with nothing).
    const settle = (p) => Promise.race([
      p.then((v) => v === undefined ? "nothing" : "answered " + JSON.stringify(v),
             (e) => "refused " + String(e)),
      new Promise((r) => setTimeout(() => r("no answer"), 1000))]);
    const frame = document.createElement("iframe");
    document.body.appendChild(frame);
    const framePost = frame.contentWindow.webkit.messageHandlers.kivo.postMessage;
    const fromFrame = await settle(frame.contentWindow.webkit.messageHandlers.kivo.postMessage(
        {cmd: "machine_name", args: {}}));
    const unkeyed = await settle(window.webkit.messageHandlers.kivo.postMessage(
        {cmd: "machine_name", args: {}}));
    const forged = await settle(window.webkit.messageHandlers.kivo.postMessage(
        {cmd: "machine_name", args: {}, key: "0".repeat(64)}));
    frame.remove();
    // A link that saves a file: any download it starts is cancelled.
    const save = document.createElement("a");
    save.href = "kivo://app/index.html";
    save.download = "saved.html";
    document.body.appendChild(save);
    save.click();
    save.remove();
    const s = document.createElement("script");
    s.textContent = "window.__inlineRan = true;";
    document.head.appendChild(s);
    // No new windows, and no navigation off the page (a name that never resolves, had the
    // policy let it through).
    const opened = window.open("kivo://app/index.html");
    location.href = "https://kivo-self-check.invalid/";
    await new Promise((r) => setTimeout(r, 300));
    return JSON.stringify({name, fit, notFound, argError, deepError,
                           version: await kivo.app.getVersion(),
                           secure: window.isSecureContext, inlineBlocked: !window.__inlineRan,
                           noWindow: opened === null,
                           stayed: location.href === "kivo://app/index.html", drives,
                           framed: typeof framePost, fromFrame, unkeyed, forged,
                           keyHidden: !("__kivo_bridge_key" in window)});
  )JS",
              after_calls);
}

void finish_and_close() {
  st().finished = true;
  check_downloads();
  if (state().window) {
    // The fit made the window as tall as the screen's work area allows, less the frame.
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(state().window), &w, &h);
    GdkWindow* gdk_window = gtk_widget_get_window(state().window);
    GdkRectangle area{}, frame{};
    gdk_monitor_get_workarea(
        gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window), &area);
    gdk_window_get_frame_extents(gdk_window, &frame);
    const int fitted = area.height - (frame.height - h);
    check(w == 1200 && h == fitted && h != 880,
          "the window opens 1200 wide and is fitted to " + std::to_string(fitted) +
              " high: " + std::to_string(w) + " x " + std::to_string(h));
    check(std::string(gtk_window_get_title(GTK_WINDOW(state().window))) == "Kivo",
          "the window's title is Kivo");
  }
  // A long command still at work when the window closes: it never returns, and the process
  // must end all the same.
  main::run_long_command(std::make_shared<NoReply>(), main::AnswerKind::kNothing, nullptr,
                         []() -> Result<main::OrderedJson> {
                           std::promise<void>().get_future().wait();
                           return nullptr;
                         });
  // The close must set the stop flag of every registered run.
  if (state().window) gtk_window_close(GTK_WINDOW(state().window));
}

}  // namespace

bool self_check_enabled() {
  const char* png = std::getenv("KIVO_SELF_TEST");
  return png && *png;
}

void start_self_check() {
  st().png = std::getenv("KIVO_SELF_TEST");
  load_states();
  if (auto run = main::run_registry().register_run({kRunToken, "", {}})) st().run_stop = run->stop;
  g_signal_connect(state().view, "load-changed", G_CALLBACK(on_main_loaded), nullptr);
  g_signal_connect(state().context, "download-started", G_CALLBACK(on_download_started), nullptr);
  g_timeout_add_seconds(
      st().states.empty() ? 60 : 120,
      [](gpointer) -> gboolean {
        check(false, "the self-check finished in time");
        if (state().window) gtk_widget_destroy(state().window);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

int self_check_exit_status() {
  check(st().finished, "every step ran");
  check(st().run_stop && st().run_stop->load(), "closing the window set the run's stop flag");
  main::run_registry().unregister_run(kRunToken);
  std::printf("self-check: %s\n", st().failures == 0 ? "passed" : "FAILED");
  std::fflush(stdout);
  return st().failures == 0 ? 0 : 1;
}

}  // namespace kivo::shell

#endif  // KIVO_TEST_HOOKS

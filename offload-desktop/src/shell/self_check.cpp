/*
 * Walks the running window through a chain of asynchronous steps on the GTK main loop and prints
 * one line for each expectation. Most steps run a script in a view; the callback that gets its
 * JSON answer judges it and starts the next step: page calls, a worker's event, a hidden report
 * view, the message box, the listed states, the last snapshot, then the close. The callbacks share
 * their progress through st(). start_self_check needs the main view and web context to exist and
 * the page not yet loaded; self_check_exit_status belongs after the main loop. A timer destroys
 * the window when the chain stalls.
 */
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

#include "base/text.h"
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

// The id a run is registered under at the start and unregistered under when the exit status is
// worked out.
constexpr char kRunToken[] = "self-check-run";

// A state of the page to snapshot: a script run in the page until its promise settles, in a
// window of the given size when one is given.
struct PageState {
  // Ends up in a file name through state_png, which is why load_states limits its characters.
  std::string name;
  std::string script;
  // Zero, like the height, when the state asks for no size; it is then taken at the window's
  // current size, which may be one that an earlier state set.
  int width = 0;
  int height = 0;
};

// What the callbacks share. Most are plain functions or lambdas without captures, so anything one
// step leaves for a later one has to be kept here.
struct SelfTest {
  std::string png;
  std::vector<PageState> states;
  // Index of the state being worked on. It moves on only in the snapshot's callback, so the
  // script's answer and the snapshot both refer to the same entry.
  std::size_t next_state = 0;
  int window_width = 0;  // the window's size before a state changed it; 0 while none did
  int window_height = 0;
  int failures = 0;
  // Stays false when the deadline ends the loop first, and the exit status then counts that as a
  // failure.
  bool finished = false;
  // Stop flag of the run registered at the start. It is expected to be clear after the report view
  // closes and set after the main window closes.
  StopFlag run_stop;
  HiddenView hidden;
  int downloads = 0;  // started by a view
  // Counts only downloads that failed with the cancelled code; at the end it must equal the number
  // started.
  int downloads_cancelled = 0;
};

// Allocated on first use and never freed, so no destructor at exit can take it away from a
// callback that still runs.
SelfTest& st() {
  static auto* t = new SelfTest();
  return *t;
}

// A failure is only counted and the chain goes on, so one run can report several. Each line is
// flushed at once, so it is not lost in the buffer if the process hangs or is killed later.
void check(bool ok, const std::string& what) {
  std::printf("self-check: %s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++st().failures;
}

// Runs an async function body in the view's page and hands its JSON text result on.
void run_in_page(WebKitWebView* view, const char* body, void (*next)(const main::Json&)) {
  // `next` travels as the callback's data pointer, so it has to be a plain function or a lambda
  // without captures. The length of -1 means that the body ends at its null character.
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
          // Parsing with exceptions off turns text that is not JSON into a discarded value instead
          // of throwing through GLib's C frames.
          result = main::Json::parse(s ? s : "", nullptr, false);
          g_free(s);
          g_object_unref(v);
        } else {
          check(false, std::string("page script: ") + (err ? err->message : "failed"));
          g_clear_error(&err);
        }
        // Runs after a failed script as well, with a null value; the failure has been counted by
        // then.
        next(result);
      },
      reinterpret_cast<gpointer>(next));
}

void finish_and_close();

// Drops its answer. It only serves the command in finish_and_close that never ends.
class NoReply : public main::Reply {
 protected:
  void send(bool, std::string) override {}
};

// Counts both kinds of failure itself, no image and an unwritable file, so its callers go on
// without looking at the result. The surface belongs to this function once the snapshot is
// finished.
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

// Closes the window even when the snapshot failed; otherwise only the deadline would end the main
// loop.
void on_snapshot(GObject* source, GAsyncResult* res, gpointer) {
  save_snapshot(source, res, st().png);
  finish_and_close();
}

std::string state_png(const PageState& s) {
  // With a main snapshot at /tmp/out/page.png, the state "dark" is saved as
  // /tmp/out/kivo-window-dark.png.
  return (std::filesystem::path(st().png).parent_path() / ("kivo-window-" + s.name + ".png"))
      .string();
}

// A state's answer: a JSON object is told, and its "faults", when it lists any, fail the check.
void state_answered(const PageState& s, const main::Json& r) {
  // A state's script may return plain text or nothing; such an answer is neither printed nor
  // judged.
  if (!r.is_object()) return;
  std::printf("self-check: state %s answered %s\n", s.name.c_str(), main::dump(r).c_str());
  // The conditional makes a temporary, a copy of the list or a null, and binding it to a const
  // reference keeps it alive to the end of the function.
  const main::Json& faults = r.contains("faults") ? r["faults"] : main::Json();
  // An empty list passes, a list with entries fails and is printed, and a missing list adds no
  // check.
  if (faults.is_array()) {
    check(faults.empty(), "the page in state " + s.name + " shows no fault: " + main::dump(faults));
  }
}

// A script line that waits until the page's viewport is `w` x `h`.
std::string wait_for_size(int w, int h) {
  // A resize reaches the page some time after it is asked for, hence the polling: up to 200 rounds
  // of 50 ms, about 10 seconds. When the size never comes, the script goes on all the same.
  return "for (let i = 0; i < 200 && !(innerWidth === " + std::to_string(w) +
         " && innerHeight === " + std::to_string(h) +
         "); i++) await new Promise((r) => setTimeout(r, 50));\n";
}

void resize_window(int w, int h) {
  // Only the first resize records the size. A second sized state would otherwise store the first
  // one's size, and next_state would put back the wrong one.
  if (st().window_width == 0) {
    gtk_window_get_size(GTK_WINDOW(state().window), &st().window_width, &st().window_height);
  }
  gtk_window_resize(GTK_WINDOW(state().window), w, h);
}

void snapshot_and_finish() {
  webkit_web_view_get_snapshot(state().view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot, nullptr);
}

// Each listed state in turn: its script, then a snapshot beside the main one; at the end the
// window gets back the size it had.
void next_state() {
  // All states are done. If none resized the window, the main snapshot can be taken at once.
  if (st().next_state >= st().states.size()) {
    if (st().window_width == 0) return snapshot_and_finish();
    // Static, so the text outlives this function's return while the call is still pending.
    static std::string back;
    back = wait_for_size(st().window_width, st().window_height) + "return \"ok\";";
    gtk_window_resize(GTK_WINDOW(state().window), st().window_width, st().window_height);
    // The snapshot waits for the script, so that the viewport has had time to return to its size.
    // The answer "ok" is not JSON and is ignored.
    run_in_page(state().view, back.c_str(), [](const main::Json&) { snapshot_and_finish(); });
    return;
  }
  const PageState& s = st().states[st().next_state];
  // Asked for before the script starts: load_states has put a wait for this size at the head of
  // the script, so the state's own lines come after it.
  if (s.width > 0) resize_window(s.width, s.height);
  run_in_page(state().view, s.script.c_str(), [](const main::Json& r) {
    state_answered(st().states[st().next_state], r);
    webkit_web_view_get_snapshot(
        state().view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer) {
          // Advances the index before next_state() reads it. The reference stays good because the
          // list no longer changes after load_states.
          const PageState& s = st().states[st().next_state++];
          save_snapshot(source, res, state_png(s));
          next_state();
        },
        nullptr);
  });
}

void on_download_failed(WebKitDownload*, GError* error, gpointer) {
  // A download that fails for another reason is not counted, which leaves the two totals unequal
  // and fails check_downloads.
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    ++st().downloads_cancelled;
  }
}

// Seen after the window layer's own handler has cancelled the download.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  ++st().downloads;
  // The cancel has already been asked for, so the count relies on the failure being signalled
  // after this handler has connected.
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

// No download was let through.
void check_downloads() {
  // The lower bound keeps "0 of 0" from passing. after_event starts one download in each of the
  // two views, and the page's save link may add a third.
  check(st().downloads >= 2 && st().downloads_cancelled == st().downloads,
        "every download a view started was cancelled: " + std::to_string(st().downloads_cancelled) +
            " of " + std::to_string(st().downloads));
}

// ---- the page's message box ----

constexpr char kBoxHead[] = "Could not save that setting.";
constexpr char kBoxTail[] =
    "Your previous settings are still on disk, and the switches have been put back to match "
    "them.";
// A cause that names a long path with no blank in it.
std::string box_cause() {
  // The path is 146 characters long and gives the dialog no blank to wrap at, so a dialog that
  // grew with its text would fail the check that it lies inside the window.
  return "/media/kivo/" + std::string(120, 'x') + "/settings.json: Permission denied";
}
// The blank line parts two paragraphs; both are expected in the dialog's secondary text, below the
// headline.
std::string box_detail() { return box_cause() + "\n\n" + kBoxTail; }

// Number of timer ticks on which the box was found mapped. It is reset before the timer starts.
int box_ticks = 0;

// Tells the box by its type and by the window it is transient for, so other dialogs do not count.
// The list holds no references to its widgets, so the result is good only while the box exists.
GtkWidget* shown_message_box() {
  GtkWidget* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    if (GTK_IS_MESSAGE_DIALOG(w) &&
        gtk_window_get_transient_for(GTK_WINDOW(w)) == GTK_WINDOW(state().window)) {
      found = w;
    }
  }
  g_list_free(tops);
  return found;
}

// g_object_get hands out a copy of the string, which is freed here; a null property reads as
// empty.
std::string string_property(GObject* object, const char* name) {
  gchar* v = nullptr;
  g_object_get(object, name, &v, nullptr);
  std::string out = v ? v : "";
  g_free(v);
  return out;
}

// The whole X screen, dialog and window as the operator sees them.
void save_screen(const std::string& png) {
  // Taken from the root window, because a snapshot of the web view would not contain a separate
  // dialog.
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  GError* err = nullptr;
  // Without a captured image the check fails with no error text, since nothing was there to set
  // one.
  bool ok = shot && gdk_pixbuf_save(shot, png.c_str(), "png", &err, nullptr);
  check(ok, "the screen saved to " + png + (err ? std::string(": ") + err->message : ""));
  g_clear_error(&err);
  if (shot) g_object_unref(shot);
}

void look_at_message_box(GtkWidget* box) {
  GtkWindow* win = GTK_WINDOW(box);
  check(std::string(gtk_window_get_title(win) ? gtk_window_get_title(win) : "") == "Kivo",
        "the message box is the program's own, titled Kivo");
  check(gtk_window_get_modal(win), "the message box is modal to the window");
  check(string_property(G_OBJECT(box), "text") == kBoxHead,
        "the message box's headline is the message's first paragraph");
  check(string_property(G_OBJECT(box), "secondary-text") == box_detail(),
        "the message box's other paragraphs follow it");
  int x = 0, y = 0, w = gtk_widget_get_allocated_width(box),
      h = gtk_widget_get_allocated_height(box);
  gtk_window_get_position(win, &x, &y);
  int wx = 0, wy = 0, ww = 0, wh = 0;
  gtk_window_get_position(GTK_WINDOW(state().window), &wx, &wy);
  gtk_window_get_size(GTK_WINDOW(state().window), &ww, &wh);
  // Makes the position relative to the window. With the window at 40,20 and 1200 x 800 in size, a
  // 600 x 300 box at 340,220 becomes 300,200; its far corner, 900,500, lies inside.
  x -= wx;
  y -= wy;
  check(x >= 0 && y >= 0 && x + w <= ww && y + h <= wh,
        "the message box with a long path lies inside the window: " + std::to_string(w) + " x " +
            std::to_string(h) + " at " + std::to_string(x) + "," + std::to_string(y));
  // Saved before the button is pressed, while the box is still on the screen.
  save_screen(
      (std::filesystem::path(st().png).parent_path() / "kivo-window-message-box.png").string());
  GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  // The buttons share one parent, so its children are counted; a single child means that no choice
  // besides OK is offered.
  GList* buttons = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(ok ? ok : box)));
  check(ok && g_list_length(buttons) == 1, "the message box has one button");
  g_list_free(buttons);
  if (ok) {
    gtk_button_clicked(GTK_BUTTON(ok));
  } else {
    gtk_widget_destroy(box);
  }
}

void after_message_box(const main::Json& r) {
  check(r.is_object() && r.value("returned", false),
        "the page's alert returns once its box is answered");
  check(shown_message_box() == nullptr, "the message box is gone");
  next_state();
}

// The page's own message box, on a failure whose cause names a long path: the program's dialog
// shows it, and the page goes on once its one button is pressed.
void check_message_box() {
  // Static like the text in next_state, because the script is still waiting in messageBox after
  // this function has returned.
  static std::string script;
  // Both texts go through the JSON writer, which makes them script string literals: quotes are
  // escaped and the two line breaks in the detail become escapes.
  script = "const {messageBox} = await import(\"./frame.js\");\nmessageBox(" +
           main::dump(main::Json(kBoxHead)) + ", " + main::dump(main::Json(box_detail())) +
           ");\nreturn JSON.stringify({returned: true});\n";
  // Its callback comes only when the box has been answered, so the timer below has to find the box
  // and press the button.
  run_in_page(state().view, script.c_str(), after_message_box);
  box_ticks = 0;
  g_timeout_add(
      100,
      [](gpointer) -> gboolean {
        // At one tick every 100 ms, the box is examined on the fourth tick that finds it mapped,
        // at least 300 ms after the first.
        GtkWidget* box = shown_message_box();
        // Drawn for a few ticks before it is looked at.
        if (box && gtk_widget_get_mapped(box) && ++box_ticks >= 4) {
          look_at_message_box(box);
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      nullptr);
}

void after_hidden(const main::Json& r) {
  // The page reports typeof results, so "undefined" is a real answer; a key missing from the JSON
  // would read as empty and fail.
  check(r.value("kivo", "") == "undefined", "a report view has no page-side interface");
  check(r.value("bridge", "") == "undefined", "a report view has no bridge");
  check(r.value("text", "") == "report for the self-check", "a report view gets its page");
  close_hidden_view(st().hidden);
  // Read only after the view is closed. The main window's close must set this flag, and a report
  // view's close must not.
  check(!st().run_stop->load(), "closing a report view leaves the runs running");
  check_message_box();
}

// KIVO_SELF_TEST_STATES names a JSON list of {"name", "script"}, each with "width" and "height"
// of the window when it needs a size of its own; names are kept to [a-z0-9-] so each makes a
// plain file name.
void load_states() {
  const char* file = std::getenv("KIVO_SELF_TEST_STATES");
  // No list is not an error: the chain then goes from the message box straight to the last
  // snapshot.
  if (!file || !*file) return;
  std::ifstream in(file);
  // A file that cannot be opened or is not JSON gives a discarded value, which the array test
  // turns into a failed check.
  main::Json list = main::Json::parse(in, nullptr, false);
  if (!list.is_array()) {
    check(false, std::string("the page states in ") + file + " are a JSON list");
    return;
  }
  // A bad entry is counted as a failure and skipped, and the good ones still run.
  for (const auto& e : list) {
    std::string name = e.is_object() ? e.value("name", "") : "";
    // "dark-2" passes; "../dark" does not, as neither '.' nor '/' is in the set. An entry that is
    // not an object has an empty name and is refused before its script is looked up.
    bool plain = !name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") ==
                                      std::string::npos;
    if (!plain || !e.value("script", main::Json()).is_string()) {
      check(false, "a page state has a plain name and a script: " + main::dump(e));
      continue;
    }
    auto side = [&e](const char* key) {
      // A missing side reads as 0 and anything but an integer as -1, so 800.5 is refused rather
      // than rounded.
      main::Json v = e.value(key, main::Json());
      return v.is_number_integer() ? v.get<int>() : v.is_null() ? 0 : -1;
    };
    int w = side("width"), h = side("height");
    // A width of 800 without a height is refused, as one side is above zero and the other is not;
    // two missing sides pass as 0 and 0.
    if ((w > 0) != (h > 0) || w < 0 || h < 0) {
      check(false, "a page state gives both sides of its size, or neither: " + main::dump(e));
      continue;
    }
    std::string script = e["script"].get<std::string>();
    // The script is the body of an async function, so the wait can simply be put in front of it.
    st().states.push_back({name, w > 0 ? wait_for_size(w, h) + script : script, w, h});
  }
}

void on_hidden_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // The signal comes at several stages of a load; the document is complete only at the last.
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Disconnected so that a later load in this view cannot start the rest of the chain a second
  // time.
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_hidden_loaded), nullptr);
  run_in_page(view,
              "return JSON.stringify({kivo: typeof window.kivo,"
              " bridge: typeof (window.webkit && window.webkit.messageHandlers &&"
              " window.webkit.messageHandlers.kivo), text: document.body.textContent});",
              after_hidden);
}

void after_event(const main::Json& r) {
  // The page gives null when no event came within five seconds, and that fails here too.
  check(r.is_object() && r.value("token", "") == "self-check" && r.value("done_files", 0) == 1,
        "an event sent from a worker thread reached the page: " + main::dump(r));
  // A hidden report view: its page comes from the report scheme, and it has no bridge.
  main::set_report_page_store([](std::string_view path) -> std::optional<std::string> {
    if (path == "/self-check") return "<!doctype html><p>report for the self-check</p>";
    return std::nullopt;
  });
  // The page store is set before the view loads, so the request for /self-check finds its page.
  st().hidden = new_hidden_view(next_report_view_label());
  g_signal_connect(st().hidden.view, "load-changed", G_CALLBACK(on_hidden_loaded), nullptr);
  // The load handler is connected before this, so the end of the load cannot be missed.
  webkit_web_view_load_uri(st().hidden.view, "rozaveruva://report/self-check");
  // Downloads the main view and a report view start are cancelled alike.
  g_object_unref(webkit_web_view_download_uri(state().view, "kivo://app/index.html"));
  // The returned references are dropped at once; the outcome is followed through the
  // download-started signal.
  g_object_unref(webkit_web_view_download_uri(st().hidden.view, "rozaveruva://report/self-check"));
}

void after_calls(const main::Json& r) {
  check(r.value("name", "?") == main::computer_name(), "a command answered: machine_name");
  // A name or key from the request is quoted marked.
  check(plain_text(r.value("notFound", "")) == "Command Drives not found",
        "an unknown name is refused");
  check(r.value("argError", "") ==
            "invalid args `path` for command `eject_drive`: command eject_drive missing "
            "required key path",
        "an argument error is refused with its text");
  check(plain_text(r.value("deepError", "")) ==
            "invalid args `x` for command `machine_name`: recursion limit exceeded: more than "
            "64 levels of nesting",
        "a request nested too deep is refused: " + r.value("deepError", "?"));
  check(r.value("framed", "") == "function", "a frame the page made reaches the message handler");
  for (const char* key : {"fromFrame", "unkeyed", "forged"}) {
    // "nothing" means that the call settled without a value. An answer, a refusal and a timeout
    // each give another text and fail.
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
  // A null answer means success, and the key must be there: JSON.stringify drops an undefined
  // value, which would otherwise pass for null.
  check(r.contains("fit") && r["fit"].is_null(), "the window was fitted to the screen");
  // The event comes from a worker thread, as a run's progress does.
  std::thread([] {
    main::OrderedJson p = {{"token", "self-check"}, {"done_files", 1}, {"total_files", 3}};
    // The main thread is blocked in join() meanwhile, so emit must not wait for the main loop or
    // both would stand still.
    state().app->emit("offload-progress", main::dump(p));
  }).join();
  // The event may arrive before this script runs. It is not lost, because the page has kept its
  // promise in window.__selfCheckEvent since the first script.
  run_in_page(state().view,
              "return JSON.stringify(await Promise.race([window.__selfCheckEvent,"
              " new Promise((r) => setTimeout(() => r(null), 5000))]));",
              after_event);
}

void on_main_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // As in on_hidden_loaded, one finished load is enough; a further one must not repeat the calls.
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_main_loaded), nullptr);
  // The listener comes first, so the later event finds it in place. The 100000 px asked of the fit
  // are meant to exceed the screen, so that the work area sets the height. The 1000 nested lists
  // go well past the limit of 64 that the expected refusal names. The 300 ms before the answer
  // give the navigation time to be decided; had it gone through, this script would not answer with
  // our address.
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
    // The frame's extents less the content height give the decorations. With a work area of 1000,
    // extents of 830 and content of 800, 30 go to the frame and 970 is expected.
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
                           // The temporary promise lives until this expression ends, which it
                           // never does because nothing fulfils it; wait() therefore blocks for
                           // good.
                           std::promise<void>().get_future().wait();
                           return nullptr;
                         });
  // The close must set the stop flag of every registered run.
  if (state().window) gtk_window_close(GTK_WINDOW(state().window));
}

}  // namespace

// An empty variable counts as unset. shell.cpp asks this before starting the check and when
// choosing whether page console messages go to stdout.
bool self_check_enabled() {
  const char* png = std::getenv("KIVO_SELF_TEST");
  return png && *png;
}

void start_self_check() {
  // Relies on self_check_enabled() having returned true, since a null pointer cannot be made into
  // a string.
  st().png = std::getenv("KIVO_SELF_TEST");
  load_states();
  // No work stands behind this run; it is there so that the close has a stop flag to set.
  if (auto run = main::run_registry().register_run({kRunToken, "", {}})) st().run_stop = run->stop;
  g_signal_connect(state().view, "load-changed", G_CALLBACK(on_main_loaded), nullptr);
  // GLib calls handlers in the order they were connected, so this one runs after the cancelling
  // handler from new_context.
  g_signal_connect(state().context, "download-started", G_CALLBACK(on_download_started), nullptr);
  // The deadline doubles when states are listed, which is why load_states comes first.
  g_timeout_add_seconds(
      st().states.empty() ? 60 : 120,
      [](gpointer) -> gboolean {
        check(false, "the self-check finished in time");
        // Destroys instead of closing: the main loop ends without a close request, and `finished`
        // stays false.
        if (state().window) gtk_widget_destroy(state().window);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// Adds the last two checks itself, so it has to run once, after the window has closed.
int self_check_exit_status() {
  check(st().finished, "every step ran");
  check(st().run_stop && st().run_stop->load(), "closing the window set the run's stop flag");
  // The flag has been read by now, so the entry can leave the registry.
  main::run_registry().unregister_run(kRunToken);
  std::printf("self-check: %s\n", st().failures == 0 ? "passed" : "FAILED");
  std::fflush(stdout);
  return st().failures == 0 ? 0 : 1;
}

}  // namespace kivo::shell

#endif  // KIVO_TEST_HOOKS

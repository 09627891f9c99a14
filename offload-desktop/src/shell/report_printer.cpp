/*
 * Lets the PDF job, on a thread of its own, print pages through hidden WebKit views that belong to
 * the GTK main thread. Opening, asking the address and destroying are posted there and waited for;
 * printing is posted without a wait and answers through `done`. A view is kept by its label from
 * opening to destruction, so the calls for one label go in that order: open, print, destroy.
 */
#include "shell/report_printer.h"

#include <chrono>
#include <map>

#include "shell/hidden_view.h"
#include "shell/main_thread.h"
#include "shell/shell.h"

namespace kivo::shell {

namespace {

// How long a question to the main thread may wait; one that gets no answer (the event loop has
// ended, or is stuck) counts as failed.
constexpr auto kMainThreadWait = std::chrono::seconds(5);

// Hidden print views by label (main thread only).
std::map<std::string, HiddenView>& views() {
  // Never deleted, so no destructor of it runs while the process ends.
  static auto* v = new std::map<std::string, HiddenView>();
  return *v;
}

WebKitWebView* find_view(const std::string& label) {
  auto it = views().find(label);
  return it == views().end() ? nullptr : it->second.view;
}

template <class T>
std::optional<T> on_main(std::function<T()> work) {
  return on_main_thread<T>(std::move(work), kMainThreadWait);
}

// One print under way, on the heap because it outlives start_print. WebKit emits "finished" after
// "failed" too, so `failed` keeps `done` from being called twice, and only the finished handler
// deletes the job.
struct PrintJob {
  std::function<void(std::optional<std::string>)> done;
  std::string pdf;
  bool failed = false;
};

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  auto* job = static_cast<PrintJob*>(data);
  job->failed = true;
  job->done(std::string("WebKit print failed: ") + (error ? error->message : "unknown error"));
}

void on_print_finished(WebKitPrintOperation* op, gpointer data) {
  auto* job = static_cast<PrintJob*>(data);
  if (!job->failed) {
    // A finish without an error is not taken as proof: the file has to be there.
    if (g_file_test(job->pdf.c_str(), G_FILE_TEST_IS_REGULAR)) {
      job->done(std::nullopt);
    } else {
      job->done(std::string("WebKit did not print the PDF"));
    }
  }
  delete job;
  // Drops the reference start_print got from creating the operation and kept for the length of the
  // print.
  g_object_unref(op);
}

// Prints the view's page to `pdf` without a dialog; `done` answers when WebKit has finished.
void start_print(WebKitWebView* view, const std::string& pdf, bool letter,
                 std::function<void(std::optional<std::string>)> done) {
  // GFile turns the path into an escaped URI: a blank in a folder's name becomes %20.
  GFile* file = g_file_new_for_path(pdf.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  gtk_print_settings_set_orientation(settings, GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_print_settings_set_scale(settings, 100.0);
  g_free(uri);
  GtkPageSetup* setup = gtk_page_setup_new();
  // WebKit lays the pages out in whole points: A4 comes out as 595 x 842.
  GtkPaperSize* paper = gtk_paper_size_new(letter ? GTK_PAPER_NAME_LETTER : GTK_PAPER_NAME_A4);
  gtk_page_setup_set_paper_size(setup, paper);
  gtk_paper_size_free(paper);
  gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
  // The same 12 mm on all sides: of A4's 210 x 297 mm, 186 x 273 mm are left for the page.
  for (auto set : {gtk_page_setup_set_top_margin, gtk_page_setup_set_bottom_margin,
                   gtk_page_setup_set_left_margin, gtk_page_setup_set_right_margin}) {
    set(setup, 12.0, GTK_UNIT_MM);
  }
  WebKitPrintOperation* op = webkit_print_operation_new(view);
  webkit_print_operation_set_print_settings(op, settings);
  webkit_print_operation_set_page_setup(op, setup);
  // The operation holds its own references to both.
  g_object_unref(settings);
  g_object_unref(setup);
  auto* job = new PrintJob{std::move(done), pdf};
  g_signal_connect(op, "failed", G_CALLBACK(on_print_failed), job);
  g_signal_connect(op, "finished", G_CALLBACK(on_print_finished), job);
  webkit_print_operation_print(op);
}

class GtkPrintHost : public report_pdf::PrintHost {
 public:
  bool main_window_open() override {
    // No answer in time counts as closed.
    return on_main<bool>([] { return state().window != nullptr; }).value_or(false);
  }

  Status open_view(const std::string& label, const std::string& url, report_pdf::ViewSize size,
                   const std::string& init_script) override {
    // Captures copies: after a timeout this work can still run, when the caller's strings are
    // gone.
    auto opened = on_main<bool>([=] {
      if (!state().context) return false;
      HiddenView v = new_hidden_view(label, size.width, size.height, init_script);
      webkit_web_view_load_uri(v.view, url.c_str());
      // Replaces an entry of the same label without destroying its window, so a label must not be
      // used again while its view lives.
      views()[label] = v;
      return true;
    });
    // The work stays queued and may still open the view later; a destroy_view for the label,
    // posted behind it, then takes it away.
    if (!opened) return fail(Error::other("the main thread did not answer"));
    if (!*opened) return fail(Error::other("the window layer is not running"));
    return {};
  }

  Result<std::string> view_address(const std::string& label) override {
    auto uri = on_main<std::optional<std::string>>([=]() -> std::optional<std::string> {
      WebKitWebView* view = find_view(label);
      if (!view) return std::nullopt;
      const char* u = webkit_web_view_get_uri(view);
      return std::string(u ? u : "");
    });
    // The outer none means no answer, the inner one no such view. A view without an address yet
    // gives an empty string, which is not a failure.
    if (!uri || !*uri) return fail(Error::other("the view's address could not be read"));
    return **uri;
  }

  Status print_view(const std::string& label, const std::filesystem::path& pdf, bool letter,
                    std::function<void(std::optional<std::string>)> done) override {
    // The request owns `done` from here: run or dropped, the job's wait ends.
    auto request =
        std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(done));
    struct Posted {
      std::string label, pdf;
      bool letter;
      std::shared_ptr<std::function<void(std::optional<std::string>)>> done;
    };
    auto* posted = new Posted{label, pdf.string(), letter, std::move(request)};
    // The same priority as g_idle_add, so a print runs behind the opening posted before it.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<Posted*>(data);
          WebKitWebView* view = find_view(p->label);
          // Moved out, so `done` survives the deletion of the request.
          auto done = std::move(*p->done);
          if (!view) {
            done(std::string("no web view: the hidden view is gone"));
          } else {
            start_print(view, p->pdf, p->letter, std::move(done));
          }
          return G_SOURCE_REMOVE;
        },
        posted, [](gpointer data) { delete static_cast<Posted*>(data); });
    // Says only that the print was posted; how it went comes through `done`, on the main thread.
    return {};
  }

  void destroy_view(const std::string& label) override {
    on_main<bool>([=] {
      auto it = views().find(label);
      if (it == views().end()) return false;
      // A destroy, not a close request: the window-event handler is not asked.
      gtk_widget_destroy(it->second.window);
      // Erased after the destroy, which still reads the window from this entry.
      views().erase(it);
      return true;
    });
  }
};

}  // namespace

std::shared_ptr<report_pdf::PrintHost> report_printer() {
  // One printer for the whole process, since the views are shared too.
  static auto* printer =
      new std::shared_ptr<report_pdf::PrintHost>(std::make_shared<GtkPrintHost>());
  return *printer;
}

}  // namespace kivo::shell

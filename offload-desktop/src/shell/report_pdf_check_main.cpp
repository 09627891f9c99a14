// The report PDF job on the real window layer, for the test under Xvfb: opens the program's
// window, prints report pages on A4 and letter through hidden views, runs the job's edge cases,
// checks who the report scheme serves, and prints one line per result ("line: ...",
// "pages: FILE N", "check: ok|FAIL ...") for the test script to compare with pdfinfo and friends.
//   kivo_report_pdf_check OUTPUT_FOLDER
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "base/file_read.h"
#include "base/text.h"
#include "main/app_config.h"
#include "main/report_scheme.h"
#include "main/window_events.h"
#include "platform/file_ops.h"
#include "report/report_files.h"
#include "report_pdf/pdf_job.h"
#include "report_pdf/report_store.h"
#include "shell/hidden_view.h"
#include "shell/main_thread.h"
#include "shell/report_printer.h"
#include "shell/shell.h"

namespace fs = std::filesystem;
using namespace kivo;

namespace {

// Failed checks so far; main turns the count into the exit status once the checks thread has been
// joined.
int failures = 0;

void check(bool ok, const std::string& what) {
  std::printf("check: %s %s\n", ok ? "ok" : "FAIL", what.c_str());
  // Flushed line by line, so the script still gets the results up to a check that hangs or
  // crashes.
  std::fflush(stdout);
  failures += !ok;
}

// Waits an hour, in effect without a limit, because the answer is dereferenced unchecked: the main
// loop must be running. Call it from the checks thread only; on the main thread it would wait for
// work that cannot start until it returns.
template <class T>
T on_main(std::function<T()> work) {
  return *shell::on_main_thread<T>(std::move(work), std::chrono::hours(1));
}

// Runs a script in a view once it has loaded and answers its text result.
std::string in_view(WebKitWebView* view, const std::string& body) {
  // Shared between this call and the callback, which holds its own reference through `holder` and
  // deletes that after answering.
  auto done = std::make_shared<std::promise<std::string>>();
  auto result = done->get_future();
  // The main thread only starts the script here. Its result arrives in a later turn of the loop,
  // so the wait for it is done below on the calling thread, where it does not hold the loop up.
  on_main<bool>([=] {
    auto* holder = new std::shared_ptr<std::promise<std::string>>(done);
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* p = static_cast<std::shared_ptr<std::promise<std::string>>*>(data);
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), res, nullptr);
          // A script that throws gives no value; the caller then gets this text and its comparison
          // fails with a readable message.
          std::string text = "(script failed)";
          if (v) {
            char* s = jsc_value_to_string(v);
            text = s ? s : "";
            g_free(s);
            g_object_unref(v);
          }
          (*p)->set_value(text);
          delete p;
        },
        holder);
    return true;
  });
  return result.get();
}

// A session with one card of 3 GiB (3 << 30 bytes), verified on two of two destinations. Callers
// change the fields their case is about; `files` has to match the number of clips in the proof
// they write.
report::SessionReport session(int files) {
  report::SessionReport s;
  s.client = "Client";
  s.project = "Project";
  s.date = "2024-05-01";
  s.verdict = "verified";
  s.local_stamp = "20240501-123456";
  report::CardLine c;
  c.name = "A001";
  c.camera = "FX6";
  c.files = files;
  c.bytes = 3ull << 30;
  c.verified_copies = 2;
  c.dest_count = 2;
  s.cards = {c};
  return s;
}

// A card folder whose proof files list `files` clips.
std::string card_folder(const fs::path& root, int files) {
  fs::path dir = root / "A001";
  fs::create_directories(dir / "_verification");
  std::string csv = "path,size,xxh3,modified,verified\n";
  // Names and sizes count up together: the first clip is CLIP/C1000.MP4 with 100000000 bytes, and
  // the last of 60 is C1059.MP4 with 100000059.
  for (int i = 0; i < files; ++i) {
    csv += "CLIP/C" + std::to_string(1000 + i) + ".MP4," + std::to_string(100000000 + i) +
           ",0123456789abcdef0123456789abcdef,2024-05-01T10:00:00Z,yes\n";
  }
  std::FILE* f = std::fopen((dir / "_verification" / "checksums.csv").c_str(), "w");
  std::fwrite(csv.data(), 1, csv.size(), f);
  std::fclose(f);
  return dir.string();
}

void print_lines(const std::vector<std::string>& lines) {
  for (const auto& l : lines) std::printf("line: %s\n", l.c_str());
  std::fflush(stdout);
}

void report_pages(const fs::path& pdf) {
  // Reads at most 1 GiB. A PDF that is missing or cannot be read is printed as 0 pages, so the
  // script sees the failure in the page count.
  auto bytes = read_whole_file(pdf, 1u << 30);
  std::printf("pages: %s %llu\n", pdf.c_str(),
              bytes ? static_cast<unsigned long long>(report_pdf::count_pdf_pages(*bytes)) : 0ull);
  std::fflush(stdout);
}

// Writes one session's reports into `folders` session folders under one destination and answers
// the PDF jobs for them. A failed write is recorded as a failed check and gives an empty list.
std::vector<report::PdfJob> write_reports(const fs::path& root, bool letter, int folders) {
  report::SessionReport s = session(60);
  s.paper = letter ? "letter" : "a4";
  report::DestLine d{"Shuttle", root.string(), "verified", "disk:1", {}};
  for (int i = 0; i < folders; ++i) {
    fs::path f = root / ("session-" + std::to_string(i));
    fs::create_directories(f);
    d.session_dirs.push_back(f.string());
  }
  // The same 60 as in the session above, so the card's file count and its proof file agree.
  s.cards[0].card_dirs = {card_folder(root, 60)};
  s.destinations = {d};
  auto out = report::write_report_files(s, {"check-host", main::kVersion, 1714558830},
                                        platform::real_files());
  check(out.has_value(), "reports written under " + root.string());
  return out ? out->pdf_jobs : std::vector<report::PdfJob>{};
}

// A report whose client, card, camera, destination, folders and file names hold right-to-left
// overrides (U+202E), printed: the script reads its text back in the order the page draws it
// ("rtl: FILE").
void rtl_report_checks(const fs::path& out, report_pdf::PrintHost* printer) {
  // U+202E as its three UTF-8 bytes.
  const std::string rlo = "\xE2\x80\xAE";
  const fs::path dest = out / "rtl" / ("Shuttle " + rlo + "B-evird");
  const fs::path dir = dest / ("B" + rlo + "001-xyz");
  fs::create_directories(dir / "_verification");
  fs::create_directories(dest / "session");
  // Two proof files: the checksum list names one clip with overrides in both its folder and its
  // file name, and the second names a file left on the card.
  const std::pair<fs::path, std::string> proof[] = {
      {"checksums.csv", "path,size,xxh3,modified,verified\nDCIM/100" + rlo + "PILC/C" + rlo +
                            "4PM.1000,100000000,0123456789abcdef0123456789abcdef,"
                            "2024-05-01T10:00:00Z,yes\n"},
      {"paths.tsv", "PRIVATE/" + rlo + "LMX.1M\t(left on the card)\n"}};
  for (const auto& [name, text] : proof) {
    std::FILE* f = std::fopen((dir / "_verification" / name).c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  // One file, as the checksum list above has one line.
  report::SessionReport s = session(1);
  s.verdict = "single";
  s.client = "Nord" + rlo + "tsew";
  s.cards[0].name = "B" + rlo + "001-xyz";
  s.cards[0].camera = "FX" + rlo + "6-enu";
  s.cards[0].verified_copies = 1;
  // The card's name, its folder and the folder's path on disk all carry the override, so each
  // place where the report shows them is covered.
  s.cards[0].folder = dir.string();
  s.cards[0].card_dirs = {dir.string()};
  // A warning as the copy marks the names it gives: one holding an apostrophe and an override.
  s.notes = {"B" + rlo + "001-xyz: 1 file did not verify",
             "B" + rlo + "001-xyz: destinations '" + mark_name("/media/Bob's " + rlo + "evird") +
                 "' and '" + mark_name("/media/Other") +
                 "' are on the same drive - not true redundancy, so the result stays amber"};
  s.destinations = {{"Shuttle " + rlo + "B-evird",
                     dest.string(),
                     "verified",
                     "disk:1",
                     {(dest / "session").string()}}};
  auto written = report::write_report_files(s, {"check-host", main::kVersion, 1714558830},
                                            platform::real_files());
  // One session folder gives one PDF job.
  check(written && written->pdf_jobs.size() == 1, "a report with right-to-left names written");
  if (!written) return;
  // Printed before the names are given out, so the script finds the PDFs finished when it reads
  // the "rtl:" lines.
  print_lines(report_pdf::print_reports_to_pdf(printer, written->pdf_jobs, false));
  for (const auto& j : written->pdf_jobs) {
    std::printf("rtl: %s\n", report_pdf::pdf_path_for(j.report_path).c_str());
  }
  std::fflush(stdout);
}

// A card copied only onto a second partition of its own drive, printed ("oncard: FILE"): the
// script reads that formatting it leaves no copy at all.
void on_card_report_checks(const fs::path& out, report_pdf::PrintHost* printer) {
  // The destination folder stands for the second partition; what makes it one for the report is
  // the flag and the drive name set below, not where the files really are.
  const fs::path dest = out / "oncard" / "backup";
  fs::create_directories(dest / "session");
  report::SessionReport s = session(3);
  s.verdict = "single";
  s.cards[0].verified_copies = 1;
  // The copy is verified, yet it goes when the card is formatted; this flag carries that into the
  // report.
  s.cards[0].on_card_only = true;
  s.cards[0].card_dirs = {card_folder(dest, 3)};
  s.destinations = {
      {"backup", dest.string(), "verified", "disk:mmcblk0", {(dest / "session").string()}}};
  auto written = report::write_report_files(s, {"check-host", main::kVersion, 1714558830},
                                            platform::real_files());
  check(written && written->pdf_jobs.size() == 1, "a report of a copy on the card's own drive");
  if (!written) return;
  print_lines(report_pdf::print_reports_to_pdf(printer, written->pdf_jobs, false));
  for (const auto& j : written->pdf_jobs) {
    std::printf("oncard: %s\n", report_pdf::pdf_path_for(j.report_path).c_str());
  }
  std::fflush(stdout);
}

// A loopback listener that nobody should reach; counts the connections made to it.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    // Non-blocking, so that accept in connections() returns with an error once the queue is empty
    // instead of waiting for a connection that should never come.
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port is left at 0, so the system picks a free one and getsockname reads it back. If a
    // step fails, `port` stays 0 and the caller's check reports it.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::listen(fd, 16) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  int connections() const {
    int n = 0;
    // No thread has to accept: the system completes connections into the listen queue, and they
    // are counted here afterwards. Counting takes them out, so a second call would see only new
    // ones.
    for (int c; (c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++n) ::close(c);
    return n;
  }
};

// A report page with script, eval, a fetch, an image, a style sheet and a background placed in
// it: none runs or reaches the loopback listener, and the page still prints.
void hostile_report_checks(const fs::path& out, report_pdf::PrintHost* printer) {
  // Opened first and asked last, so it covers both the page loaded in a view and the printing of
  // it.
  Listener listener;
  check(listener.port > 0, "a loopback listener for the report view");
  const std::string at = "http://127.0.0.1:" + std::to_string(listener.port);
  auto jobs = write_reports(out / "hostile", false, 1);
  if (jobs.empty()) return;
  // A copy, because the job's page is changed below.
  std::string html = *jobs[0].html;
  const std::string placed = "<link rel=\"stylesheet\" href=\"" + at + "/sheet.css\"><img src=\"" +
                             at + "/image.png\"><div style=\"background:url(" + at +
                             "/background.png)\">x</div>"
                             "<script>window.__reportScriptRan = true; fetch(\"" +
                             at +
                             "/script\");</script>"
                             "<img src=\"data:,\" onerror=\"window.__reportScriptRan = true\">";
  // Placed before the last closing body tag, so the additions are part of the document behind the
  // real report.
  html.insert(html.rfind("</body>"), placed);
  auto page = std::make_shared<const std::string>(html);

  // Stored before the view asks for it. The number in the page's address, 9-3, is also the end of
  // the view's label, as the scheme serves a page only to its own view.
  report_pdf::store_report_page("9-3", page);
  shell::HiddenView hidden = on_main<shell::HiddenView>([] {
    auto v = shell::new_hidden_view("report-pdf-9-3");
    webkit_web_view_load_uri(v.view, "rozaveruva://report/9-3.html");
    return v;
  });
  WebKitWebView* view = hidden.view;
  // The view's first document is an empty page that is complete at once: wait for the report's.
  const std::string loaded = "rozaveruva://report/9-3.html complete";
  // Up to 100 rounds of 100 ms, about ten seconds. If the report never loads, the loop ends anyway
  // and the check below fails on "no sheet".
  for (int i = 0;
       i < 100 && in_view(view, "return location.href + ' ' + document.readyState;") != loaded;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Run by the program in the page's own script world, so it can see the flag that the placed
  // script or the image's error handler would set. Both attempts start as "refused" and change
  // only when the call goes through.
  std::string seen = in_view(view, R"JS(
    let evaluated = "refused", fetched = "refused";
    try { eval("1"); evaluated = "ran"; } catch (e) {}
    try { await fetch(")JS" + at + R"JS(/fetch"); fetched = "reached"; } catch (e) {}
    return [window.__reportScriptRan === true ? "script ran" : "no script", "eval " + evaluated,
            "fetch " + fetched, document.querySelector(".sheet") ? "sheet" : "no sheet"].join(", ");
  )JS");
  // The "sheet" at the end matters as much as the refusals: an empty page would run no script
  // either.
  check(seen == "no script, eval refused, fetch refused, sheet",
        "a report view runs no script of the page and reaches nothing: " + seen);
  // Capturing by reference is fine here because on_main does not return before the work has run.
  on_main<bool>([&] {
    gtk_widget_destroy(hidden.window);
    return true;
  });
  report_pdf::remove_report_page("9-3");

  fs::path report = jobs[0].report_path;
  // The job pairs the altered page with the path of the report on disk; the PDF's name comes from
  // that path.
  auto lines = report_pdf::print_reports_to_pdf(printer, {{report, page}}, false);
  print_lines(lines);
  check(lines.size() == 1 && lines[0].starts_with("PDF written: "),
        "the report with script placed in it still prints");
  // Asked after the fetch, the load and the print, so a request made by either view would be in
  // the queue by now.
  check(listener.connections() == 0, "nothing in the report reached the loopback listener");
}

// The window layer's printer with the main loop held while a view is asked for: the question
// times out, and the view opens only once the job has given up on it.
class HeldOpenHost : public report_pdf::PrintHost {
 public:
  // Keeps a reference only: the real printer must outlive this object.
  explicit HeldOpenHost(report_pdf::PrintHost& real) : real_(real) {}
  bool main_window_open() override { return real_.main_window_open(); }
  Status open_view(const std::string& label, const std::string& url, report_pdf::ViewSize size,
                   const std::string& init_script) override {
    std::promise<void> release;
    // The callback gets its own shared future, which keeps the shared state alive after the
    // promise here is gone; it deletes the future once released.
    auto* held = new std::shared_future<void>(release.get_future().share());
    // Posted before the real open_view posts its work. Idle work of the same priority runs in the
    // order it was added, so the loop stops here first and the opening has to wait behind it.
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* f = static_cast<std::shared_future<void>*>(data);
          f->wait();
          delete f;
          return G_SOURCE_REMOVE;
        },
        held);
    // Returns after the printer's own wait of five seconds with "the main thread did not answer",
    // while its work is still queued.
    Status s = real_.open_view(label, url, size, init_script);
    // Only now does the loop go on and open the view, for a caller that has already been told it
    // failed.
    release.set_value();
    return s;
  }
  Result<std::string> view_address(const std::string& label) override {
    return real_.view_address(label);
  }
  Status print_view(const std::string& label, const fs::path& pdf, bool letter,
                    std::function<void(std::optional<std::string>)> done) override {
    return real_.print_view(label, pdf, letter, std::move(done));
  }
  void destroy_view(const std::string& label) override { real_.destroy_view(label); }

 private:
  report_pdf::PrintHost& real_;
};

// Hidden views of this process's PDF jobs that are still there.
int job_views_left() {
  // The closing dash keeps process 12 from counting the views of process 123.
  const std::string prefix = "report-pdf-" + std::to_string(::getpid()) + "-";
  return on_main<int>([&] {
    int n = 0;
    // The list is the caller's to free, but the windows in it are not referenced; they stay valid
    // because all of this runs in one turn of the main loop.
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next) {
      const char* label =
          static_cast<const char*>(g_object_get_data(G_OBJECT(w->data), "kivo-label"));
      // Windows without a label, such as ones GTK makes itself, give null and are not counted.
      n += label && std::string_view(label).starts_with(prefix);
    }
    g_list_free(all);
    return n;
  });
}

void late_view_checks(const fs::path& out, report_pdf::PrintHost& printer) {
  auto jobs = write_reports(out / "late", false, 1);
  HeldOpenHost held(printer);
  auto lines = report_pdf::print_reports_to_pdf(&held, jobs, false);
  print_lines(lines);
  // The text in brackets ends with the printer's own error, which shows that it was the wait that
  // failed and not the opening.
  check(lines.size() == 1 &&
            lines[0].ends_with("(the hidden window did not open: the main thread did not answer)"),
        "a view asked for while the main loop is held is given up on");
  // The count is posted behind the late opening and behind any destroy the job has asked for, so
  // it sees the result of both.
  check(job_views_left() == 0, "the view that opened after the job gave up on it was destroyed");
}

// Runs on a thread of its own, since each step waits for the main loop. The steps share one window
// layer and one printer, and the step that destroys the main window has to stay last because the
// others need it.
void run_checks(const fs::path& out) {
  auto printer = shell::report_printer();
  for (bool letter : {false, true}) {
    fs::path root = out / (letter ? "letter" : "a4");
    auto jobs = write_reports(root, letter, 3);
    auto lines = report_pdf::print_reports_to_pdf(printer.get(), jobs, letter);
    print_lines(lines);
    int written = 0;
    // Each comparison adds 0 or 1.
    for (const auto& l : lines) written += l.starts_with("PDF written: ");
    check(written == 3, "three folders share one page: three PDFs");
    for (const auto& j : jobs) report_pages(report_pdf::pdf_path_for(j.report_path));
  }

  // A PDF already there stays; a report that went is skipped; the next still prints.
  fs::path edge = out / "edge";
  // Three jobs with three fates: the first finds a file where its PDF should go, the second loses
  // its report, and the third is left alone. The lines come back in the order of the jobs, so each
  // is checked by its index.
  auto jobs = write_reports(edge, false, 3);
  std::FILE* f = std::fopen(report_pdf::pdf_path_for(jobs[0].report_path).c_str(), "w");
  std::fputs("mine", f);
  std::fclose(f);
  fs::remove(jobs[1].report_path);
  auto lines = report_pdf::print_reports_to_pdf(printer.get(), jobs, false);
  print_lines(lines);
  check(lines.size() == 3 && lines[0].ends_with("(a file of that name is already there)") &&
            lines[1].ends_with(": the report is no longer there; no PDF") &&
            lines[2].starts_with("PDF written: "),
        "an existing PDF is kept and a report that went is skipped");

  // A page that is not a report never says it is ready.
  auto plain = std::make_shared<const std::string>("<!doctype html><p>no sheet here</p>");
  fs::path plain_html = edge / "offload-report-plain.html";
  std::FILE* p = std::fopen(plain_html.c_str(), "w");
  std::fputs(plain->c_str(), p);
  std::fclose(p);
  // A limit of three seconds keeps this expected failure short.
  lines = report_pdf::print_reports_to_pdf(printer.get(), {{plain_html, plain}}, false,
                                           {std::chrono::seconds(3)});
  print_lines(lines);
  check(lines.size() == 1 && lines[0].ends_with("(the report did not load in time)"),
        "a page without a sheet times out");

  // The scheme: the page goes to its own print view only, which has no bridge.
  report_pdf::store_report_page("9-1", std::make_shared<const std::string>(
                                           "<!doctype html><div class=\"sheet\">stored</div>"));
  // Both views ask for page 9-1, but only the first carries the label that goes with it.
  auto [own, other] = on_main<std::pair<WebKitWebView*, WebKitWebView*>>([] {
    auto a = shell::new_hidden_view("report-pdf-9-1");
    auto b = shell::new_hidden_view("report-pdf-9-2");
    // The doubled slash and the query are deliberate: the address still has to lead to page 9-1.
    webkit_web_view_load_uri(a.view, "rozaveruva://report//9-1.html?x=1");
    webkit_web_view_load_uri(b.view, "rozaveruva://report/9-1.html");
    return std::pair{a.view, b.view};
  });
  // A new view shows about:blank until its own address is taken over; waits about ten seconds at
  // most.
  for (int i = 0; i < 100 && in_view(own, "return location.href;") == "about:blank"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Address, text and bridge in one string. The && chain gives undefined as soon as one link is
  // missing, so "undefined" means that there is no handler named kivo.
  std::string own_text = in_view(
      own,
      "return location.href + '|' + (document.body ? document.body.textContent : '') + '|' +"
      " typeof (window.webkit && window.webkit.messageHandlers &&"
      " window.webkit.messageHandlers.kivo);");
  check(own_text == "rozaveruva://report//9-1.html?x=1|stored|undefined",
        "the print view gets its page, without a bridge: " + own_text);
  std::string other_text = in_view(other, "return document.body ? document.body.textContent : '';");
  check(other_text.empty(), "another print view gets nothing: " + other_text);
  // The fetch may be answered with status 404 and an empty body or be refused outright; both mean
  // that the page did not get out. A body after the 404 would fail the comparison.
  std::string main_text = in_view(
      shell::state().view,
      "try { const r = await fetch('rozaveruva://report/9-1.html'); return String(r.status) + "
      "(await r.text()); } catch (e) { return 'refused'; }");
  check(main_text == "404" || main_text == "refused", "the main view gets no page: " + main_text);
  report_pdf::remove_report_page("9-1");

  rtl_report_checks(out, printer.get());
  on_card_report_checks(out, printer.get());
  hostile_report_checks(out, printer.get());
  late_view_checks(out, *printer);

  // The main window closes: the job gives up on what is left.
  auto last = write_reports(out / "closing", false, 2);
  on_main<bool>([] {
    gtk_widget_destroy(shell::state().window);
    return true;
  });
  lines = report_pdf::print_reports_to_pdf(printer.get(), last, false);
  print_lines(lines);
  // One line for two jobs: the list ends at the closing instead of repeating it for each report.
  check(lines == std::vector<std::string>{"the app is closing; no PDF"},
        "a closed main window drops the remaining jobs");
}

}  // namespace

// GTK runs on this thread and the checks on a second one. Exit status 0 means all checks passed, 1
// that some failed, and 2 that the arguments or the configuration kept them from starting.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kivo_report_pdf_check OUTPUT_FOLDER\n");
    return 2;
  }
  fs::path out = argv[1];
  shell::GtkShell gtk;
  // The scheme and the window handler are in place before run() opens the main window.
  gtk.register_uri_scheme(main::kReportScheme, main::serve_report_scheme);
  gtk.set_window_event_handler(main::on_window_event);
  auto config = main::build_app_config(std::nullopt);
  if (!config) return 2;
  std::thread checks;
  // The checks thread is started from inside the main loop, because its first question needs a
  // running loop to answer it. The function refers to `checks` and `out`, which live until main
  // has joined the thread.
  auto* start = new std::function<void()>([&] { checks = std::thread(run_checks, out); });
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* f = static_cast<std::function<void()>*>(data);
        (*f)();
        delete f;
        return G_SOURCE_REMOVE;
      },
      start);
  Status s = gtk.run(*config);
  // Counts as a failure of its own, so a window layer that never ran cannot pass with no checks
  // made.
  if (!s) check(false, "the window layer ran: " + s.error().text);
  // Not joinable when the loop ended before the start callback ran.
  if (checks.joinable()) checks.join();
  std::printf("report-pdf check: %s\n", failures == 0 ? "passed" : "FAILED");
  // _exit does not flush stdio, so everything is written out here.
  std::fflush(nullptr);
  // As the program itself ends: GTK and WebKit keep their caches to the end of the process.
  _exit(failures == 0 ? 0 : 1);
}

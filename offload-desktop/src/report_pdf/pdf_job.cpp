#include "report_pdf/pdf_job.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/file_read.h"
#include "base/text.h"
#include "card/obstacles.h"
#include "platform/fd.h"
#include "report_pdf/report_store.h"
#include "settings/small_log.h"

namespace kivo::report_pdf {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMaxPdf = std::size_t{1} << 30;

// Sets the ready fragment once the report page is laid out with its own fonts; any page without
// a sheet (not a report) never gets it.
constexpr char kReadyScript[] =
    "window.addEventListener('load', function () {"
    "  if (!document.querySelector('.sheet')) return;"
    "  var go = function () {"
    "    setTimeout(function () { location.replace('#kivo-pdf-ready'); }, 60);"
    "  };"
    "  if (document.fonts && document.fonts.ready) document.fonts.ready.then(go, go);"
    "  else go();"
    "});";

std::atomic<int> running{0};

std::mutex& print_lock() {
  static auto* mu = new std::mutex();
  return *mu;
}

std::string next_suffix() {
  static std::atomic<std::uint64_t> counter{1};
  return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

bool regular_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A plain file there, reached through the view (which opens only plain files for reading).
bool regular_file_in(platform::FileSystem& files, const fs::path& p) {
  return files.open_read(p).has_value();
}

// What a job's report and its PDF are reached through, and the report's path there: the view
// below a handle of its destination folder, held only while it is used; none when that folder is
// no longer the one the report was written in. A job without a place: the process's own files.
struct JobView {
  std::shared_ptr<platform::FileSystem> files;
  fs::path report;
};

std::optional<JobView> view_of(const report::PdfJob& job) {
  if (!job.place) return JobView{platform::default_file_system(), job.report_path};
  auto view = report::reach_place(*job.place);
  if (!view) return std::nullopt;
  return JobView{std::move(view), job.place->report};
}

// The print's answer, from the window layer's thread to the job's.
struct Channel {
  std::mutex mu;
  std::condition_variable cv;
  bool answered = false;
  bool dropped = false;
  std::optional<std::string> reason;
};

// Dropping the last sender unanswered ends the wait at once.
struct Sender {
  explicit Sender(std::shared_ptr<Channel> c) : ch(std::move(c)) {}
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  std::shared_ptr<Channel> ch;
  ~Sender() {
    std::lock_guard lk(ch->mu);
    ch->dropped = true;
    ch->cv.notify_all();
  }
  void send(std::optional<std::string> reason) {
    std::lock_guard lk(ch->mu);
    if (ch->answered) return;
    ch->answered = true;
    ch->reason = std::move(reason);
    ch->cv.notify_all();
  }
};

constexpr char kNotReady[] = "the PDF was not ready in time";

// Prints the loaded page and waits for the answer until the deadline.
std::optional<std::string> wait_report_pdf(PrintHost& host, const std::string& label,
                                           const fs::path& temp, bool letter,
                                           Clock::time_point deadline) {
  auto ch = std::make_shared<Channel>();
  auto sender = std::make_shared<Sender>(ch);
  Status taken = host.print_view(label, temp, letter,
                                 [sender](std::optional<std::string> r) { sender->send(r); });
  sender.reset();  // from here only the window layer holds it
  if (!taken) return taken.error().text;
  std::unique_lock lk(ch->mu);
  ch->cv.wait_until(lk, deadline, [&] { return ch->answered || ch->dropped; });
  if (!ch->answered) return kNotReady;
  return ch->reason;
}

// A folder of our own (0700) for the job's temporary PDFs, made on first use.
struct TempFolder {
  std::optional<fs::path> dir;
  ~TempFolder() {
    std::error_code ec;
    if (dir) fs::remove_all(*dir, ec);
  }
  Result<fs::path> get() {
    if (dir) return *dir;
    GError* err = nullptr;
    gchar* made = g_dir_make_tmp("kivo-report-XXXXXX", &err);
    if (!made) {
      std::string text = err ? err->message : "no temporary folder";
      g_clear_error(&err);
      return fail(Error::other(text));
    }
    dir = fs::path(made);
    g_free(made);
    return *dir;
  }
};

struct Outcome {
  std::optional<fs::path> pdf;  // a checked temporary PDF
  std::string reason;
};

Outcome print_one(PrintHost* host, const std::shared_ptr<const std::string>& html, bool letter,
                  const PdfJobOptions& options, TempFolder& temps) {
  std::lock_guard lk(print_lock());
  if (!host) return {std::nullopt, kNoPrinterReason};
  auto dir = temps.get();
  if (!dir) return {std::nullopt, dir.error().text};
  const std::string suffix = next_suffix();
  const fs::path temp = *dir / ("kivo-report-" + suffix + ".pdf");
  ::unlink(temp.c_str());
  store_report_page(suffix, html);
  const Clock::time_point deadline = Clock::now() + options.deadline;
  const std::uint64_t limit = report_page_limit(*html);
  std::optional<std::string> reason;
  auto url = report_scheme_url(suffix);
  if (!url) {
    reason = url.error().text;
  } else {
    const std::string label = kReportViewPrefix + suffix;
    if (Status s = host->open_view(label, *url, view_size(letter), kReadyScript); !s) {
      reason = "the hidden window did not open: " + s.error().text;
      // A view whose opening answered too late may still come: it goes when it does.
      host->destroy_view(label);
    } else {
      for (;;) {
        auto address = host->view_address(label);
        if (address) {
          auto hash = address->find('#');
          if (hash != std::string::npos && address->substr(hash + 1) == "kivo-pdf-ready") {
            reason = wait_report_pdf(*host, label, temp, letter, deadline);
            break;
          }
        }
        if (Clock::now() >= deadline) {
          reason = "the report did not load in time";
          break;
        }
        std::this_thread::sleep_for(options.poll);
      }
      host->destroy_view(label);
    }
  }
  remove_report_page(suffix);
  if (!reason) {
    auto bytes = read_whole_file(temp, kMaxPdf);
    if (!bytes || bytes->size() < 5 || !bytes->starts_with("%PDF-")) {
      reason = "the printer gave no PDF";
    } else if (count_pdf_pages(*bytes) >= limit) {
      reason =
          "the PDF ran to the " + std::to_string(limit) + "-page limit, so it is not the report";
    }
  }
  if (reason) {
    ::unlink(temp.c_str());
    return {std::nullopt, *reason};
  }
  return {temp, ""};
}

}  // namespace

ViewSize view_size(bool letter) { return letter ? ViewSize{816, 1056} : ViewSize{794, 1123}; }

bool paper_is_letter(std::string_view paper) { return iequals_ascii(trim(paper), "letter"); }

std::vector<std::string> print_reports_to_pdf(PrintHost* host,
                                              const std::vector<report::PdfJob>& jobs, bool letter,
                                              const PdfJobOptions& options) {
  TempFolder temps;
  std::vector<std::pair<const std::string*, Outcome>> cache;  // by the page's identity
  std::vector<std::string> lines;
  for (const report::PdfJob& job : jobs) {
    if (host && !host->main_window_open()) {
      lines.emplace_back("the app is closing; no PDF");
      break;
    }
    // Its destination folder is held only while it is looked at, and again while its PDF is put
    // in place: a drive is never kept busy while a page prints.
    if (auto view = view_of(job); !view || !regular_file_in(*view->files, view->report)) {
      lines.push_back(mark_path(job.report_path) + ": the report is no longer there; no PDF");
      continue;
    }
    const Outcome* outcome = nullptr;
    for (const auto& [html, o] : cache) {
      if (html == job.html.get()) outcome = &o;
    }
    if (!outcome) {
      cache.emplace_back(job.html.get(), print_one(host, job.html, letter, options, temps));
      outcome = &cache.back().second;
    }
    const fs::path target = pdf_path_for(job.report_path);
    std::optional<std::string> reason;
    if (!outcome->pdf) {
      reason = outcome->reason;
    } else if (auto view = view_of(job)) {
      reason = place_pdf_atomically(*outcome->pdf, pdf_path_for(view->report), *view->files);
    } else {
      reason = "its destination folder is no longer the one the report was written in";
    }
    lines.push_back(reason ? mark_path(target) + ": no PDF (" + *reason + ")"
                           : "PDF written: " + mark_path(target));
  }
  for (const auto& [html, o] : cache) {
    if (o.pdf) ::unlink(o.pdf->c_str());
  }
  return lines;
}

void start_report_pdf_thread(std::shared_ptr<PrintHost> host, std::vector<report::PdfJob> jobs,
                             bool letter) {
  running.fetch_add(1);
  try {
    std::thread([host = std::move(host), jobs = std::move(jobs), letter] {
      try {
        for (const std::string& line : print_reports_to_pdf(host.get(), jobs, letter)) {
          report_pdf_log(line);
        }
      } catch (...) {
        // The job reports nothing anywhere; the reports themselves are written.
      }
      running.fetch_sub(1);
    }).detach();
  } catch (const std::system_error& e) {
    running.fetch_sub(1);
    report_pdf_log(std::string("the PDF job could not start: ") + e.what());
  }
}

int running_pdf_jobs() { return running.load(); }

void report_pdf_log(const std::string& line) { settings::append_small_log("report-pdf.log", line); }

fs::path pdf_path_for(const fs::path& report) {
  fs::path p = report;
  p.replace_extension("pdf");
  return p;
}

std::optional<fs::path> report_pdf_exists(const fs::path& report) {
  fs::path pdf = pdf_path_for(report);
  if (!regular_file(pdf)) return std::nullopt;
  return pdf;
}

std::optional<std::string> report_pdf_path_work(const std::string& path) {
  auto report = report::locate_report(path);
  if (!report) return std::nullopt;
  auto pdf = report_pdf_exists(*report);
  if (!pdf) return std::nullopt;
  return path_text(*pdf);
}

std::uint64_t count_pdf_pages(std::string_view b) {
  if (b.size() < 5) return 0;
  std::uint64_t pages = 0;
  std::size_t i = 0;
  for (;;) {
    std::size_t at = b.find("/Type", i);
    if (at == std::string_view::npos) break;
    std::size_t j = at + 5;
    while (j < b.size() && (b[j] == '\t' || b[j] == '\n' || b[j] == '\r' || b[j] == ' ')) ++j;
    if (b.size() - j < 5) break;
    if (b.substr(j, 5) == "/Page" && (j + 5 == b.size() || b[j + 5] != 's')) ++pages;
    i = j;
  }
  return pages;
}

std::uint64_t report_page_limit(std::string_view html) {
  auto count = [&](std::string_view needle) {
    std::uint64_t n = 0;
    for (std::size_t at = html.find(needle); at != std::string_view::npos;
         at = html.find(needle, at + needle.size())) {
      ++n;
    }
    return n;
  };
  return (count("class=\"frow\"") + count("class=\"crow") + count("<li>")) / 12 + 8;
}

std::optional<std::string> place_pdf_atomically(const fs::path& temp, const fs::path& target,
                                                platform::FileSystem& files) {
  auto there = files.state_of(target);
  if (there) return "a file of that name is already there";
  if (there.error().os_code != ENOENT) return card::error_text(there.error());  // a link, say
  fs::path partial = target;
  partial += ".partial";
  // A partial file is ours: one left by an earlier crash is replaced (a plain file only).
  if (Status s = files.remove(partial); !s) return card::error_text(s.error());
  auto undo = [&](const Error& e) -> std::optional<std::string> {
    (void)files.remove(partial);
    return card::error_text(e);
  };
  auto bytes = read_whole_file(temp, kMaxPdf);
  if (!bytes) return bytes.error().text;
  auto out = files.create_new(partial);
  if (!out) return card::error_text(out.error());
  Status s = (*out)->append(reinterpret_cast<const std::byte*>(bytes->data()), bytes->size());
  if (s) s = (*out)->sync();
  out->reset();
  if (!s) return undo(s.error());
  if (Status r = files.rename(partial, target, false); !r) return undo(r.error());
  return std::nullopt;
}

}  // namespace kivo::report_pdf

/*
 * Runs the PDF job against a fake window layer and real files in temporary folders, then compares
 * the returned lines, the files left on disk and the fake's counters. The fake stands in for
 * loading and printing: it looks the page up in the report store, adds the ready fragment to the
 * address when the page has a sheet, and writes a small PDF before it answers. Switches on the
 * fake bring about late, missing or oversized results. The remaining tests call the helpers
 * directly: page counting, path lookup, the log and the page store.
 */
#include "report_pdf/pdf_job.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/text.h"
#include "report_pdf/report_store.h"
#include "testing/env.h"
#include "testing/temp_dir.h"

namespace kivo::report_pdf {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// The job's lines as report-pdf.log stores them: the names they mark as they are.
std::vector<std::string> stored(std::vector<std::string> lines) {
  // The job passes file names through mark_path, so its raw lines need not equal text built from
  // path.string(); plain_text brings them back to that form.
  for (std::string& l : lines) l = plain_text(l);
  return lines;
}
using testing::TempDir;
using testing::write_file;

// Gives bytes that pass the job's "%PDF-" check and that count_pdf_pages counts as exactly
// `pages`: the "/Type /Pages" object is skipped for the s after /Page. The fixed /Count is not
// read by the job.
std::string pdf_of_pages(int pages) {
  std::string pdf = "%PDF-1.5\n1 0 obj << /Type /Pages /Count 1 >> endobj\n";
  for (int i = 0; i < pages; ++i) pdf += "2 0 obj << /Type /Page >> endobj\n";
  return pdf;
}

// A window layer that serves the page through the store, sets the ready fragment when the page
// has a sheet, and "prints" a PDF of `pages` pages.
class FakeHost : public PrintHost {
 public:
  int pages = 1;
  bool window_open = true;
  // printed is raised before the comparison, so it is at least 1 there and -1 never matches.
  int close_after_prints = -1;  // the main window goes after this many prints
  bool answer_print = true;
  bool open_answers_late = false;  // the view comes, but after the job stopped waiting
  std::mutex mu;
  // Calls, not successes: opened also counts an opening that is then refused, and destroyed counts
  // a destroy for a view that never opened properly.
  int opened = 0, printed = 0, destroyed = 0;
  std::map<std::string, std::string> address;
  std::set<std::string> views;  // open now
  // Kept so that a test can look at the temporary paths after the job has removed them.
  std::vector<fs::path> temps;  // where the prints went

  bool main_window_open() override { return window_open; }
  Status open_view(const std::string& label, const std::string& url, ViewSize size,
                   const std::string& script) override {
    // 794 is the A4 width from view_size(false), so a test that opens a view here has to pass
    // letter as false.
    EXPECT_EQ(size.width, 794);
    // The fake does not run the script; it only checks that the script names the fragment the job
    // polls for.
    EXPECT_NE(script.find("kivo-pdf-ready"), std::string::npos);
    std::lock_guard lk(mu);
    ++opened;
    views.insert(label);
    // The view is already in views when the error goes back, so only a destroy_view call from the
    // job's failure branch can take it out again.
    if (open_answers_late) return fail(Error::other("the main thread did not answer"));
    // Cuts the URL down to its last part with the slash, for example "/77-1.html", which is the
    // path form the store expects.
    auto page = lookup_report_page(label, url.substr(url.rfind('/')));
    bool ready = page && page->find("class=\"sheet\"") != std::string::npos;
    // Without the fragment the job keeps polling this address until its deadline.
    address[label] = url + (ready ? "#kivo-pdf-ready" : "");
    return {};
  }
  Result<std::string> view_address(const std::string& label) override {
    std::lock_guard lk(mu);
    return address[label];
  }
  Status print_view(const std::string&, const fs::path& pdf, bool,
                    std::function<void(std::optional<std::string>)> done) override {
    struct stat st {};
    // The folder has to exist before printing starts and be open to its owner alone, since the
    // report's contents are written into it.
    EXPECT_EQ(::stat(pdf.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    {
      std::lock_guard lk(mu);
      ++printed;
      temps.push_back(pdf);
      // The window closes while this print is still going on. The print finishes and its PDF is
      // placed; the job notices at the top of its loop, before the next report.
      if (printed == close_after_prints) window_open = false;
    }
    // Returning destroys done, which holds the last reference to the job's Sender; its destructor
    // marks the channel dropped and wakes the waiting job.
    if (!answer_print) return {};  // dropped unanswered
    write_file(pdf, pdf_of_pages(pages));
    // The PDF is written before the answer, because the job reads the file as soon as it is told
    // of success. The callback shares ownership of the channel, so the detached thread may outlast
    // the wait.
    std::thread([done = std::move(done)] { done(std::nullopt); }).detach();
    return {};
  }
  void destroy_view(const std::string& label) override {
    std::lock_guard lk(mu);
    ++destroyed;
    views.erase(label);
  }
};

const std::string kReport = "<div class=\"sheet\">report</div>";

// Writes the page to disk first, because the job skips a report whose file is missing. The place
// stays unset, so the job uses the process's own file system. Jobs given the same page pointer
// share one print.
report::PdfJob job(const fs::path& html, std::shared_ptr<const std::string> page) {
  write_file(html, *page);
  return {html, std::move(page)};
}

TEST(PdfJob, OneHtmlSharedByThreeFoldersPrintsOnce) {
  TempDir tmp;
  FakeHost host;
  // The job's cache compares page pointers, not text, so this one shared string is what keeps the
  // print count at 1.
  auto page = std::make_shared<const std::string>(kReport);
  std::vector<report::PdfJob> jobs;
  for (const char* f : {"a", "b", "c"}) {
    fs::create_directories(tmp / f);
    jobs.push_back(job(tmp / f / "offload-report-X.html", page));
  }
  auto lines = stored(print_reports_to_pdf(&host, jobs, false));
  ASSERT_EQ(lines.size(), 3u);
  for (const char* f : {"a", "b", "c"}) {
    fs::path pdf = tmp / f / "offload-report-X.pdf";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "PDF written: " + pdf.string()), lines.end());
    EXPECT_EQ(read_file(pdf), pdf_of_pages(1));
    EXPECT_FALSE(fs::exists(tmp / f / "offload-report-X.pdf.partial"));
  }
  EXPECT_EQ(host.opened, 1);
  EXPECT_EQ(host.printed, 1);
  EXPECT_EQ(host.destroyed, 1);
  // The temporary PDF lay in a private folder of the job's own, gone once the job ended.
  ASSERT_EQ(host.temps.size(), 1u);
  EXPECT_TRUE(host.temps[0].filename().string().starts_with("kivo-report-"));
  EXPECT_NE(host.temps[0].parent_path(), fs::temp_directory_path());
  // The job's folder object removes the directory as print_reports_to_pdf returns, so it is
  // already gone here.
  EXPECT_FALSE(fs::exists(host.temps[0].parent_path()));
  // The store no longer serves the page once its view is gone.
  EXPECT_FALSE(lookup_report_page("report-pdf-1", "/1.html"));
}

TEST(PdfJob, LinesForEachFailure) {
  TempDir tmp;
  FakeHost host;
  auto page = std::make_shared<const std::string>(kReport);
  // Equal text behind another pointer counts as another page and is printed on its own.
  auto other = std::make_shared<const std::string>(kReport);
  auto gone = tmp / "offload-report-G.html";
  std::vector<report::PdfJob> jobs = {
      job(tmp / "offload-report-A.html", page),
      {gone, page},
      job(tmp / "offload-report-B.html", other),
  };
  // The page still prints; the refusal comes when the PDF is placed, and the file already there
  // must keep its contents.
  write_file(tmp / "offload-report-A.pdf", "mine");
  auto lines = stored(print_reports_to_pdf(&host, jobs, false));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       (tmp / "offload-report-A.pdf").string() +
                           ": no PDF (a file of that name is already there)",
                       gone.string() + ": the report is no longer there; no PDF",
                       "PDF written: " + (tmp / "offload-report-B.pdf").string(),
                   }));
  EXPECT_EQ(read_file(tmp / "offload-report-A.pdf"), "mine");
}

// A report's PDF goes beside it from a handle of its destination folder, as the report did: a
// link or a file with other names at the PDF's names, a link put on the way since, or another
// folder at the destination's path gets no PDF there, and nothing of the card changes.
TEST(PdfJob, APdfGoesBesideItsReportFromItsDestinationsHandle) {
  TempDir tmp;
  FakeHost host;
  const fs::path dest = tmp / "dest", card = tmp / "card";
  write_file(card / "C0001.MP4", "card bytes");
  write_file(card / "moved/offload-report-M.html", kReport);
  fs::create_directories(dest / "s");
  struct stat folder {};
  // Device and inode are taken while dest is the true folder; the job compares a folder's identity
  // with these, not just its path.
  ASSERT_EQ(::stat(dest.c_str(), &folder), 0);
  auto page = std::make_shared<const std::string>(kReport);
  auto place = [&](const fs::path& report) {
    return report::ReportPlace{dest, folder.st_dev, folder.st_ino, report};
  };
  auto in_view = [&](const char* name) {
    report::PdfJob j = job(dest / "s" / name, page);
    j.place = place(j.report_path);
    return j;
  };
  std::vector<report::PdfJob> jobs = {in_view("offload-report-A.html"),
                                      in_view("offload-report-L.html"),
                                      in_view("offload-report-H.html")};
  // The link makes the state check on the target fail with something other than "not found", so
  // the job stops before it creates a partial file.
  fs::create_symlink(card / "C0001.MP4", dest / "s/offload-report-L.pdf");
  // A leftover partial file is normally replaced, but this one shares its data with the card's
  // clip, so it has to be refused rather than removed or written to.
  fs::create_hard_link(card / "C0001.MP4", dest / "s/offload-report-H.pdf.partial");
  // Its folder moved into the card and linked back once the report was written.
  const fs::path moved = dest / "t/offload-report-M.html";
  // A plain path lookup would find the report through this link, so the refusal expected below
  // shows that the view does not follow it.
  fs::create_directory_symlink(card / "moved", dest / "t");
  jobs.push_back({moved, page, place(moved)});
  // Another folder at the destination's path since.
  write_file(tmp / "other/s/offload-report-O.html", kReport);
  // The path exists and holds a report, but it is paired with dest's device and inode, so the
  // identity does not match.
  jobs.push_back({tmp / "other/s/offload-report-O.html", page,
                  report::ReportPlace{tmp / "other", folder.st_dev, folder.st_ino,
                                      tmp / "other/s/offload-report-O.html"}});
  auto lines = stored(print_reports_to_pdf(&host, jobs, false));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "PDF written: " + (dest / "s/offload-report-A.pdf").string());
  EXPECT_EQ(read_file(dest / "s/offload-report-A.pdf"), pdf_of_pages(1));
  const auto says = [&](std::size_t i, const std::string& text) {
    EXPECT_NE(plain_text(lines[i]).find(text), std::string::npos) << lines[i];
  };
  says(1, (dest / "s/offload-report-L.pdf").string() + ": no PDF ('" +
              (dest / "s/offload-report-L.pdf").string() + "' is a link");
  says(2, (dest / "s/offload-report-H.pdf").string() + ": no PDF ('" +
              (dest / "s/offload-report-H.pdf.partial").string() +
              "' is a file with other names (hard links)");
  says(3, (dest / "t/offload-report-M.html").string() + ": the report is no longer there; no PDF");
  says(4, (tmp / "other/s/offload-report-O.html").string() +
              ": the report is no longer there; no PDF");
  EXPECT_FALSE(fs::exists(tmp / "other/s/offload-report-O.pdf"));
  EXPECT_EQ(read_file(card / "C0001.MP4"), "card bytes");
  struct stat st {};
  ASSERT_EQ(::stat((card / "C0001.MP4").c_str(), &st), 0);
  // Two names remain, the clip and the .partial hard link, so the job did not remove the link
  // either.
  EXPECT_EQ(st.st_nlink, 2u);
  EXPECT_FALSE(fs::exists(card / "moved/offload-report-M.pdf"));
}

TEST(PdfJob, ThePageLimitAndPrintsThatNeverAnswer) {
  TempDir tmp;
  FakeHost host;
  std::string html = kReport;
  for (int i = 0; i < 24; ++i) html += "<div class=\"frow\">";
  for (int i = 0; i < 3; ++i) html += "<div class=\"crow\"><li>";
  // 24 file rows, 3 card rows and 3 list items make 30; 30 / 12 gives 2 in whole numbers, plus 8
  // is 10.
  EXPECT_EQ(report_page_limit(html), 10u);
  auto page = std::make_shared<const std::string>(html);
  host.pages = 10;
  auto lines =
      stored(print_reports_to_pdf(&host, {job(tmp / "offload-report-A.html", page)}, false));
  EXPECT_EQ(lines.at(0),
            (tmp / "offload-report-A.pdf").string() +
                ": no PDF (the PDF ran to the 10-page limit, so it is not the report)");
  // The limit itself is refused, so 9 is the largest count that passes. Each call starts with an
  // empty cache, so the same page is printed again.
  host.pages = 9;
  lines = stored(print_reports_to_pdf(&host, {job(tmp / "offload-report-A.html", page)}, false));
  EXPECT_EQ(lines.at(0), "PDF written: " + (tmp / "offload-report-A.pdf").string());

  // A print request dropped without an answer ends the wait at once, not at the deadline.
  host.answer_print = false;
  auto start = std::chrono::steady_clock::now();
  lines = stored(print_reports_to_pdf(&host, {job(tmp / "offload-report-C.html", page)}, false,
                                      {std::chrono::seconds(30), std::chrono::milliseconds(5)}));
  // The deadline is 30 seconds, so finishing within 10 shows that the drop ended the wait. The
  // reason's text cannot show it: a dropped print and a late one give the same words.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(lines.at(0),
            (tmp / "offload-report-C.pdf").string() + ": no PDF (the PDF was not ready in time)");
}

TEST(PdfJob, PageWithoutSheetTimesOutAndClosingAppDropsTheRest) {
  TempDir tmp;
  FakeHost host;
  auto plain = std::make_shared<const std::string>("<p>not a report</p>");
  auto lines =
      stored(print_reports_to_pdf(&host, {job(tmp / "offload-report-A.html", plain)}, false,
                                  {std::chrono::milliseconds(200), std::chrono::milliseconds(5)}));
  EXPECT_EQ(lines.at(0),
            (tmp / "offload-report-A.pdf").string() + ": no PDF (the report did not load in time)");
  // The view is destroyed after a timeout too, not only after a print.
  EXPECT_EQ(host.destroyed, 1);

  // The page without a sheet never got as far as printing, so printed is still 0 and the first
  // report below is print number 1.
  host.close_after_prints = 1;
  std::vector<report::PdfJob> jobs;
  for (const char* n :
       {"offload-report-1.html", "offload-report-2.html", "offload-report-3.html"}) {
    jobs.push_back(job(tmp / n, std::make_shared<const std::string>(kReport)));
  }
  lines = stored(print_reports_to_pdf(&host, jobs, false));
  // Two lines for three jobs: the closing line is added once and ends the loop, so the third
  // report gets none.
  EXPECT_EQ(lines,
            (std::vector<std::string>{"PDF written: " + (tmp / "offload-report-1.pdf").string(),
                                      "the app is closing; no PDF"}));

  // A view that opens after the job stopped waiting for it is destroyed all the same.
  FakeHost late;
  late.open_answers_late = true;
  lines = stored(print_reports_to_pdf(&late, {job(tmp / "offload-report-L.html", plain)}, false));
  EXPECT_EQ(lines.at(0), (tmp / "offload-report-L.pdf").string() +
                             ": no PDF (the hidden window did not open: the main thread did not "
                             "answer)");
  EXPECT_EQ(late.opened, 1);
  EXPECT_TRUE(late.views.empty());

  // Without a window layer (the test host) every print gives the same reason.
  lines = stored(print_reports_to_pdf(nullptr, {job(tmp / "offload-report-N.html", plain)}, false));
  EXPECT_EQ(lines.at(0),
            (tmp / "offload-report-N.pdf").string() + ": no PDF (" + kNoPrinterReason + ")");
}

TEST(PdfJob, CountPages) {
  EXPECT_EQ(count_pdf_pages("/Type"), 0u);
  // The first two entries count, with a space and with CR LF between the names. "/Type/Pages" is
  // left out for its s, and the last one has just 4 bytes after the space, too few for "/Page".
  EXPECT_EQ(count_pdf_pages("/Type /Page /Type\r\n/Page\n/Type/Pages /Type /Pag"), 2u);
  EXPECT_EQ(count_pdf_pages("x /Type /Page"), 1u);
  // Only an s after /Page rules an entry out; another letter still counts.
  EXPECT_EQ(count_pdf_pages("/Type\t/Pagex"), 1u);
  EXPECT_EQ(report_page_limit(""), 8u);
}

TEST(PdfJob, ThePdfBesideAReport) {
  TempDir tmp;
  write_file(tmp / "offload-report-A.html", "h");
  write_file(tmp / "offload-report-B-2.html", "h");
  write_file(tmp / "offload-report-B-2.pdf", "p");
  write_file(tmp / "other.txt", "x");
  // Only the last extension changes, so the "-2" of a numbered report stays in the PDF's name.
  EXPECT_EQ(pdf_path_for("/d/offload-report-A-2.html"), fs::path("/d/offload-report-A-2.pdf"));
  EXPECT_EQ(report_pdf_path_work((tmp / "offload-report-B-2.html").string()),
            fs::canonical(tmp / "offload-report-B-2.pdf").string());
  // The PDF's own path is accepted as well and leads back to the same file.
  EXPECT_EQ(report_pdf_path_work((tmp / "offload-report-B-2.pdf").string()),
            fs::canonical(tmp / "offload-report-B-2.pdf").string());
  EXPECT_EQ(report_pdf_path_work((tmp / "offload-report-A.html").string()), std::nullopt);
  EXPECT_EQ(report_pdf_path_work((tmp / "other.txt").string()), std::nullopt);
  EXPECT_EQ(report_pdf_path_work((tmp / "missing.html").string()), std::nullopt);
  for (const char* p : {"letter", " LETTER ", "Letter"}) EXPECT_TRUE(paper_is_letter(p)) << p;
  // The whole trimmed text has to match, so "us letter" does not count although it contains the
  // word.
  for (const char* p : {"", "a4", "us letter", "letters"}) EXPECT_FALSE(paper_is_letter(p)) << p;
}

// The log is a small log of the data folder: past its bound its newest lines stay.
TEST(PdfJob, TheLogKeepsItsNewestLinesPastItsLimit) {
  TempDir tmp;
  testing::ScopedEnv data("LOCALAPPDATA", tmp.path().string());
  fs::path log = tmp / "brenmo-offload" / "report-pdf.log";
  fs::create_directories(log.parent_path());
  // One short line and 262,144 bytes without a line break put the file past its bound before the
  // next append.
  write_file(log, "1 older\n" + std::string(262'144, 'x'));
  report_pdf_log("kept");
  std::string text = read_file(log);
  EXPECT_TRUE(text.ends_with(" kept\n")) << text.substr(0, 100);
  EXPECT_EQ(text.find('\n'), text.size() - 1);  // the one line: the cut-off x's went too
  report_pdf_log("next");
  // Below the bound an append leaves the earlier text untouched, so it is still the start of the
  // file.
  EXPECT_TRUE(read_file(log).starts_with(text));
}

TEST(PdfJob, TheSchemeServesAPageOnlyToItsOwnView) {
  store_report_page("77-1", std::make_shared<const std::string>("page"));
  EXPECT_EQ(*lookup_report_page("report-pdf-77-1", "/77-1.html"), "page");
  EXPECT_EQ(*lookup_report_page("report-pdf-77-1", "//77-1.html"), "page");
  EXPECT_FALSE(lookup_report_page("report-pdf-77-1", "/77-1"));
  // The suffix in the view's label has to equal the one in the path, so one print's view cannot
  // read the page of another.
  EXPECT_FALSE(lookup_report_page("report-pdf-77-2", "/77-1.html"));
  EXPECT_FALSE(lookup_report_page("main", "/77-1.html"));
  // An empty suffix matches on both sides here and is still refused.
  EXPECT_FALSE(lookup_report_page("report-pdf-", "/.html"));
  remove_report_page("77-1");
  EXPECT_FALSE(lookup_report_page("report-pdf-77-1", "/77-1.html"));
  EXPECT_EQ(*report_scheme_url("77-1"), "rozaveruva://report/77-1.html");
}

}  // namespace
}  // namespace kivo::report_pdf

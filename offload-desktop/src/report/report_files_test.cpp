/*
 * Runs write_report_files, the report id helpers and locate_report against real temporary folders,
 * and compares the answers word for word. Sessions come from run(), which sets a fixed verdict and
 * stamp, so the expected file names start from 20240501-123456. An outcome is checked as a whole:
 * the paths written, the problems for folders that got no report, and the PDF jobs that share the
 * page text. Messages pass through plain_text before they are compared with unmarked text. Two
 * tests replace the real file system, one to try each lookup mode and one to make a write fail.
 */
#include "report/report_files.h"

#include <gtest/gtest.h>

#include <barrier>
#include <set>
#include <thread>

#include "base/text.h"
#include "testing/fault_fs.h"
#include "testing/held_views.h"
#include "testing/temp_dir.h"

namespace kivo::report {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Lets a whole problem list be compared at once, so its order and length are checked along with
// the words.
std::vector<std::string> plain(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts) out.push_back(plain_text(t));
  return out;
}

// For a report id this clock counts only when the session's stamp is refused. It gives 102030
// where run() stamps 123456, so a test can tell which of the two was used.
const PageContext kContext{"edit-bay", "0.7.16", 1714558830};  // 2024-05-01 10:20:30 UTC

// Sets no cards, so tests that use it as it stands are about folders and names, not about card
// rows.
SessionReport run(std::vector<DestLine> dests, std::string stamp = "20240501-123456") {
  SessionReport s;
  s.verdict = "verified";
  s.local_stamp = std::move(stamp);
  s.destinations = std::move(dests);
  return s;
}

TEST(ReportFiles, ReportIds) {
  EXPECT_TRUE(is_report_id("20240501-123456"));
  // Each entry breaks one part of the shape: a digit short, a wrong separator, a letter among the
  // digits, a leading space, and a readable date and time.
  for (const char* bad : {"20240501-12345", "20240501/123456", "2024050a-123456",
                          " 20240501-123456", "2024-05-01 12:34"}) {
    EXPECT_FALSE(is_report_id(bad)) << bad;
    EXPECT_EQ(report_id(bad, kContext.now), "20240501-102030") << bad;
  }
  // Only the shape is checked, not the calendar: an impossible date of the right form is kept, and
  // the clock value 0 is not used.
  EXPECT_EQ(report_id("99999999-999999", 0), "99999999-999999");
}

TEST(ReportFiles, NamesFoldersAndJobs) {
  TempDir tmp;
  fs::create_directories(tmp / "a1");
  fs::create_directories(tmp / "a2");
  fs::create_directories(tmp / "b");
  // Two names are already taken in a1, so its report must move on to the suffix -3. Folder a2 is
  // empty and gets the name with no suffix, which shows that the number is found per folder and
  // not per session.
  write_file(tmp / "a1" / "offload-report-20240501-123456.html", "old");
  write_file(tmp / "a1" / "offload-report-20240501-123456-2.html", "old");
  const std::string a1 = (tmp / "a1").string(), a2 = (tmp / "a2").string(), t = tmp.path().string();
  // A names a1 twice and a blank entry, which yield neither a second file nor a problem. The
  // trailing space in its last entry is kept as part of the name, so that folder does not exist. S
  // is skipped and stays silent, F failed but still gets a page, E has no folder at all, and M
  // names a missing folder and one spelt through "..".
  SessionReport s = run({
      {"A", t, "verified", "", {a1, a2, a1, "  ", a2 + " "}},
      {"S", "/s", "skipped", "", {(tmp / "b").string()}},
      {"F", t, "failed", "", {(tmp / "b").string()}},
      {"E", "/e", "verified", "", {}},
      {"M", t, "partial", "", {(tmp / "missing").string(), t + "/x/../y"}},
  });
  auto out = write_report_files(s, kContext, platform::real_files());
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->paths, (std::vector<std::string>{
                            a1 + "/offload-report-20240501-123456-3.html",
                            a2 + "/offload-report-20240501-123456.html",
                            (tmp / "b" / "offload-report-20240501-123456.html").string()}));
  // One problem from A, one from E and two from M, in the order of the destinations.
  ASSERT_EQ(out->problems.size(), 4u);
  // Each names its destination and its folder, marked as names.
  EXPECT_EQ(out->problems[0], mark_name("A") + ": " + mark_name(a2 + " ") + " is not there");
  EXPECT_EQ(plain_text(out->problems[1]),
            "E: nothing of this run was copied there, so it holds no report");
  EXPECT_EQ(plain_text(out->problems[2]), "M: " + (tmp / "missing").string() + " is not there");
  // Only the label is checked here, which leaves the wording for a path with ".." open.
  EXPECT_TRUE(plain_text(out->problems[3]).starts_with("M: ")) << out->problems[3];
  // One page for both folders of A; the failed destination gets no PDF.
  ASSERT_EQ(out->pdf_jobs.size(), 2u);
  // Compares the pointers, not the text: both jobs must hold the same page in memory.
  EXPECT_EQ(out->pdf_jobs[0].html.get(), out->pdf_jobs[1].html.get());
  EXPECT_EQ(testing::read_file(out->pdf_jobs[1].report_path), *out->pdf_jobs[1].html);
  // A report from an earlier run is never overwritten.
  EXPECT_EQ(testing::read_file(tmp / "a1" / "offload-report-20240501-123456.html"), "old");
}

// The pages written for one session state one verdict: a file one drive's proof marks as not
// verified lowers the headline on the other drive's page too.
TEST(ReportFiles, EveryPageOfASessionStatesOneVerdict) {
  TempDir tmp;
  SessionReport s = run({});
  CardLine card;
  card.name = "A001";
  card.files = 2;
  card.verified_copies = 2;
  card.dest_count = 2;
  // Both drives list the same two clips. Drive a answers yes for both, while drive b says NO for
  // C0002.MP4, so one row on one drive is all that separates them.
  for (const char* d : {"a", "b"}) {
    const fs::path dir = tmp / d / "A001";
    write_file(dir / "_verification" / "checksums.csv",
               std::string("file,size_bytes,xxh3_128,modified,verified\nC0001.MP4,5,h,t,yes\n") +
                   "C0002.MP4,5,h,t," + (d[0] == 'a' ? "yes" : "NO") + "\n");
    // card_dirs and destinations grow together, so entry i of one belongs to entry i of the other.
    card.card_dirs.push_back(dir.string());
    s.destinations.push_back({d, (tmp / d).string(), "verified", "", {(tmp / d).string()}});
  }
  s.cards = {card};
  auto out = write_report_files(s, kContext, platform::real_files());
  ASSERT_TRUE(out) << out.error().text;
  ASSERT_EQ(out->paths.size(), 2u);
  for (const std::string& path : out->paths) {
    const std::string page = testing::read_file(path);
    // run() set the verdict to verified, so this headline can only come from the proof on drive b.
    // It must show on the page of drive a too.
    EXPECT_NE(page.find("<h1>Not <em>verified</em></h1>"), std::string::npos) << path;
    EXPECT_EQ(page.find("Safe to"), std::string::npos) << path;
  }
}

TEST(ReportFiles, NothingWritten) {
  auto out = write_report_files(run({}), kContext, platform::real_files());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text, "no destination received footage, so there is nothing to report");
  // A skipped destination is passed over without a problem of its own, even though its folder
  // exists, so the general sentence is the answer here as well.
  out = write_report_files(run({{"S", "/s", "skipped", "", {"/tmp"}}}), kContext,
                           platform::real_files());
  EXPECT_EQ(out.error().text, "no destination received footage, so there is nothing to report");
  // Once there are problems to name, they replace the general sentence and are joined with "; ".
  out = write_report_files(
      run({{"E", "/e", "verified", "", {}}, {"G", "/no", "verified", "", {"/no/such/dir"}}}),
      kContext, platform::real_files());
  ASSERT_FALSE(out);
  EXPECT_EQ(plain_text(out.error().text),
            "E: nothing of this run was copied there, so it holds no report; G: /no/such/dir is "
            "not there");
}

// A destination naming a session folder outside its own folder gets no report, in none of its
// folders; one folder gets one report, however many destinations name it, however spelled.
TEST(ReportFiles, SessionFoldersLieInsideTheirDestination) {
  TempDir tmp;
  // The path of data2 begins with the whole text of data, so a plain prefix comparison would take
  // it for a folder inside data. The check has to respect the end of a path component.
  for (const char* d : {"data/Acme", "data2/Acme"}) fs::create_directories(tmp / d);
  const std::string data = (tmp / "data").string(), acme = data + "/Acme";
  const std::string data2 = (tmp / "data2" / "Acme").string();
  const std::string base = "offload-report-20240501-123456.html";
  // Root loses its report because of "/", although its other folder is fine. Self shows that a
  // destination's own folder counts as inside it, with or without a closing slash. Twice spells
  // one folder in three ways, and Again names it once more, so together they add a single report.
  SessionReport s = run({
      {"Root", data, "verified", "", {acme, "/"}},
      {"Prefix", data, "verified", "", {data2}},
      {"Above", acme, "verified", "", {data}},
      {"Self", data + "/", "verified", "", {data}},
      {"Twice", data, "verified", "", {acme + "/", acme, data + "//Acme"}},
      {"Again", acme, "partial", "", {acme}},
  });
  auto out = write_report_files(s, kContext, platform::real_files());
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->paths, (std::vector<std::string>{data + "/" + base, acme + "/" + base}));
  EXPECT_EQ(out->pdf_jobs.size(), 2u);
  const std::string refused = ", so no report was written for this destination";
  // The exact list also shows that Twice and Again raise no problem for the repeated folder.
  EXPECT_EQ(plain(out->problems), (std::vector<std::string>{
                                      "Root: / is not inside " + data + refused,
                                      "Prefix: " + data2 + " is not inside " + data + refused,
                                      "Above: " + data + " is not inside " + acme + refused,
                                  }));
  EXPECT_FALSE(fs::exists(fs::path("/") / base));
  EXPECT_TRUE(fs::is_empty(data2));
  // Counts every regular file below the temporary folder, so a report under an unexpected name or
  // in an unexpected place is caught too.
  std::size_t reports = 0;
  for (const auto& e : fs::recursive_directory_iterator(tmp.path())) reports += e.is_regular_file();
  EXPECT_EQ(reports, 2u);
}

// Every session folder is reached from its destination's handle: one reached only through a link
// or a mount point gets no report, with a problem that says what stands there, and nothing lands
// where the link or mount leads (the card, the root, a folder beside the destination). A
// destination and a session folder spelt through a link to one another are one folder.
TEST(ReportFiles, SessionFoldersAreReachedFromTheDestinationsHandle) {
  TempDir tmp;
  const fs::path data = tmp / "data", card = tmp / "card/MISC", beside = tmp / "beside";
  for (const fs::path& d : {data / "Acme/2024", data / "Bound", card, beside}) {
    fs::create_directories(d);
  }
  fs::create_directory_symlink(card, data / "Card");
  fs::create_directory_symlink("/", data / "Root");
  fs::create_directory_symlink(beside, data / "Beside");
  fs::create_directory_symlink(data / "Acme", data / "Via");
  fs::create_directory_symlink(data, tmp / "data-link");
  // A bind mount may not be possible where the test runs. The row that needs it is then passed
  // over and the others still count.
  const testing::BindMount bind(card, data / "Bound");
  const bool bound = bind.mounted();
  const std::string base = "offload-report-20240501-123456.html";
  const std::string link = "' is a link", mount = "' is where another drive or folder is mounted";
  struct Folder {
    fs::path dest, folder;
    std::string says;  // empty: a report is written there
    // The path the message must blame. It differs from the folder when a parent is the link: for
    // Via/2024 the link is Via.
    fs::path named = {};
  } folders[] = {
      {data, data / "Card", link, data / "Card"},     {data, data / "Root", link, data / "Root"},
      {data, data / "Beside", link, data / "Beside"}, {data, data / "Via/2024", link, data / "Via"},
      {data, data / "Bound", mount, data / "Bound"},  {tmp / "data-link", data / "Acme", ""},
      {data, tmp / "data-link/Acme/2024", ""},
  };
  // The same table must hold for each way of looking up a path, so the file system is built anew
  // with the mode's openat2 setting.
  for (const testing::LookupMode& mode : testing::kLookupModes) {
    platform::PosixCalls calls;
    calls.openat2 = mode.openat2;
    auto files = platform::posix_file_system(calls);
    for (const Folder& f : folders) {
      SCOPED_TRACE(std::string(mode.name) + ": " + f.folder.string());
      if (f.says == mount && !bound) continue;
      auto out = write_report_files(
          run({{"D", f.dest.string(), "verified", "", {f.folder.string()}}}), kContext, *files);
      if (f.says.empty()) {
        ASSERT_TRUE(out) << out.error().text;
        EXPECT_EQ(out->paths, std::vector<std::string>{(f.folder / base).string()});
        ASSERT_EQ(out->pdf_jobs.size(), 1u);
        EXPECT_TRUE(fs::is_regular_file(f.folder / base));
        // The next mode expects the same name with no suffix, and the count at the end expects no
        // report left, so the file has to go before the loop moves on.
        fs::remove(f.folder / base);
        continue;
      }
      ASSERT_FALSE(out);
      // rfind from position 0 matches only at the very start, so this checks how the message
      // begins and leaves its end open.
      EXPECT_EQ(plain_text(out.error().text)
                    .rfind("D: no report was written in " + f.folder.string() + " ('" +
                               f.named.string() + f.says,
                           0),
                0u)
          << out.error().text;
    }
  }
  EXPECT_TRUE(fs::is_empty(card));
  EXPECT_TRUE(fs::is_empty(beside));
  EXPECT_FALSE(fs::exists(fs::path("/") / base));
  std::size_t reports = 0;
  // A recursive iterator does not follow directory links by default, so the link to the root is
  // not walked.
  for (const auto& e : fs::recursive_directory_iterator(data)) reports += e.is_regular_file();
  EXPECT_EQ(reports, 0u);
  // Comes last so that the other checks have run by the time the test is marked as skipped.
  if (!bound) GTEST_SKIP() << "the bind mount case needs mount --bind";
}

// One refusal names the first problems and counts the others; a label is quoted cut.
TEST(ReportFiles, ProblemsAreListedFirstFewThenCounted) {
  TempDir tmp;
  std::vector<DestLine> dests;
  // 64 destinations with 64 missing folders each make 4096 problems. Ten are named, which leaves
  // the 4086 of the expected text.
  for (int d = 0; d < 64; ++d) {
    DestLine line{std::string(1024, 'L'), "/nowhere/" + std::to_string(d), "verified", "", {}};
    for (int k = 0; k < 64; ++k) line.session_dirs.push_back(line.path + "/" + std::to_string(k));
    dests.push_back(std::move(line));
  }
  std::vector<std::string> first;
  for (int k = 0; k < 10; ++k) {
    // The label of 1024 letters is cut to 40 and an ellipsis, so a long label cannot swamp the
    // message.
    first.push_back(std::string(40, 'L') + "…: /nowhere/0/" + std::to_string(k) + " is not there");
  }
  std::string joined;
  for (const std::string& p : first) joined += p + "; ";
  auto out = write_report_files(run(dests), kContext, platform::real_files());
  ASSERT_FALSE(out);
  EXPECT_EQ(plain_text(out.error().text), joined + "and 4086 more");
  // With a report written, the answer lists them the same way.
  dests.push_back({"Here", tmp.path().string(), "verified", "", {tmp.path().string()}});
  out = write_report_files(run(dests), kContext, platform::real_files());
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->paths.size(), 1u);
  // In a successful answer the count is an entry of its own, so the list holds eleven entries.
  first.push_back("and 4086 more");
  EXPECT_EQ(plain(out->problems), first);
}

TEST(ReportFiles, RacingWritersBothKeepTheirFile) {
  TempDir tmp;
  fs::create_directories(tmp / "s");
  SessionReport s = run({{"A", tmp.path().string(), "verified", "", {(tmp / "s").string()}}});
  SessionReport t = s;
  // Makes the two pages differ, so a file that holds the other writer's page would be noticed.
  t.client = "second";
  // Holds both threads until each is ready, which makes it likely that they reach for the same
  // name together.
  std::barrier start(2);
  Result<ReportOutcome> one, two;
  std::thread a([&] {
    start.arrive_and_wait();
    one = write_report_files(s, kContext, platform::real_files());
  });
  std::thread b([&] {
    start.arrive_and_wait();
    two = write_report_files(t, kContext, platform::real_files());
  });
  a.join();
  b.join();
  ASSERT_TRUE(one && two);
  // Either thread may win the plain name, so the names are compared as a set.
  std::set<std::string> names{one->paths.at(0), two->paths.at(0)};
  EXPECT_EQ(names, (std::set<std::string>{
                       (tmp / "s" / "offload-report-20240501-123456.html").string(),
                       (tmp / "s" / "offload-report-20240501-123456-2.html").string()}));
  EXPECT_EQ(testing::read_file(one->paths[0]), *one->pdf_jobs[0].html);
  EXPECT_EQ(testing::read_file(two->paths[0]), *two->pdf_jobs[0].html);
}

TEST(ReportFiles, AFullDiskLeavesNoFile) {
  TempDir tmp;
  fs::create_directories(tmp / "s");
  const fs::path file = tmp / "s" / "offload-report-20240501-123456.html";
  auto faults = std::make_shared<testing::FaultFs>();
  // The failure is tied to the report's plain name and to 4096, so it can strike when part of the
  // page is already written.
  faults->fail_write_at(file, 4096, ENOSPC);
  auto out = write_report_files(
      run({{"A", tmp.path().string(), "verified", "", {(tmp / "s").string()}}}), kContext, *faults);
  ASSERT_FALSE(out);
  EXPECT_EQ(plain_text(out.error().text),
            plain_text(quoted_path(file)) + ": No space left on device (os error 28)");
  EXPECT_FALSE(fs::exists(file));
  // Stricter than the line before: a leftover under any other name would also fail the test.
  EXPECT_TRUE(fs::is_empty(tmp / "s"));
}

TEST(ReportFiles, LocateReport) {
  TempDir tmp;
  write_file(tmp / "offload-report-A.html", "h");
  write_file(tmp / "offload-report-A.pdf", "p");
  write_file(tmp / "offload-report-B.pdf", "p");
  write_file(tmp / "offload-report.html", "h");
  write_file(tmp / "Offload-Report-C.html", "h");
  fs::create_directories(tmp / "offload-report-D.html");
  // The link's own name is not a report name. It is accepted because the file it leads to is
  // judged.
  fs::create_symlink(tmp / "offload-report-A.html", tmp / "link.html");
  // The PDF is accepted because the page of the same name lies beside it; offload-report-B.pdf has
  // no such page and is refused below.
  EXPECT_EQ(*locate_report((tmp / "offload-report-A.pdf").string()),
            fs::canonical(tmp / "offload-report-A.pdf"));
  EXPECT_EQ(*locate_report((tmp / "." / "offload-report.html").string()),
            fs::canonical(tmp / "offload-report.html"));
  EXPECT_EQ(*locate_report((tmp / "link.html").string()),
            fs::canonical(tmp / "offload-report-A.html"));
  // Refused for three reasons: a PDF without its page, a name in the wrong case, and a folder that
  // bears a report's name.
  for (const char* name :
       {"offload-report-B.pdf", "Offload-Report-C.html", "offload-report-D.html"}) {
    auto r = locate_report((tmp / name).string());
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().text, "not an offload report") << name;
  }
  // A missing file has its own error even when its name would not fit a report, so existence is
  // looked at before the name.
  EXPECT_EQ(locate_report((tmp / "missing.html").string()).error().text, "report not found");
}

}  // namespace
}  // namespace kivo::report

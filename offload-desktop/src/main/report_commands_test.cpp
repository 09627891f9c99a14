/*
 * Drives the report commands through invoke_handler, as a page's request would, and checks the
 * answer's JSON text and the files left behind. `call` turns the reply into a value the test can
 * compare, and `Home` points the settings, the PDF log and the desktop's default programs into a
 * temporary directory. What goes on after an answer, the PDF job and the launched program, is
 * polled for about five seconds at most. The test of the text lengths calls cut_session_texts
 * directly instead.
 */
#include "main/report_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "base/text.h"
#include "card/name_checks.h"
#include "main/commands.h"
#include "main/test_reply.h"
#include "report_pdf/pdf_job.h"
#include "testing/env.h"
#include "testing/temp_dir.h"

namespace kivo::main {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Gives the call no app, so write_session_report hands a null printer to its PDF job. The reply is
// held here as well as in the call, which is moved away, so it can still be waited on. After 20
// seconds without a reply the result is a failed answer, which the comparisons then show.
TestReply::Answer call(const std::string& name, const Json& args) {
  auto reply = std::make_shared<TestReply>();
  Call c{name, args, "main", nullptr, reply};
  EXPECT_TRUE(invoke_handler(std::move(c)));
  return reply->wait(std::chrono::seconds(20)).value_or(TestReply::Answer{false, "no answer"});
}

// A home of its own whose default program for reports writes down what it was asked to open.
struct Home {
  // Comes first because the members below build their paths from it, and is destroyed last, after
  // the variables that point into it.
  TempDir tmp;
  ScopedEnv home{"HOME", (tmp / "home").string()};
  ScopedEnv config{"XDG_CONFIG_HOME", (tmp / "home/.config").string()};
  ScopedEnv data{"XDG_DATA_HOME", (tmp / "home/.local/share").string()};
  ScopedEnv local{"LOCALAPPDATA", (tmp / "appdata").string()};
  fs::path opened = tmp / "opened";
  Home() {
    fs::create_directories(tmp / "home/.local/share/applications");
    fs::create_directories(tmp / "home/.config");
    // The script appends one line per argument, so the file shows what was opened and would also
    // show a second opening.
    write_file(tmp / "launcher.sh",
               "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened.string() + "'\n");
    ::chmod((tmp / "launcher.sh").c_str(), 0755);
    // This entry gives the script a desktop id, and mimeapps.list below makes that id the default
    // for HTML and PDF, so opening a report runs the script in place of a browser.
    write_file(tmp / "home/.local/share/applications/kivo-test-launcher.desktop",
               "[Desktop Entry]\nType=Application\nName=Launcher\nExec=" +
                   (tmp / "launcher.sh").string() + " %U\n");
    write_file(tmp / "home/.config/mimeapps.list",
               "[Default Applications]\ntext/html=kivo-test-launcher.desktop\n"
               "application/pdf=kivo-test-launcher.desktop\n");
  }
};

TEST(ReportCommands, WritingTakesThePaperSettingAndLogsWhyThereIsNoPdf) {
  Home home;
  fs::create_directories(home.tmp / "appdata/brenmo-offload");
  // The setting has spaces and a capital, and the request below says "a4": the letter page size
  // found in the report shows both that the setting wins and that its spelling is evened out.
  write_file(home.tmp / "appdata/brenmo-offload/settings.json", R"({"report_paper": " Letter "})");
  fs::path session = home.tmp / "dest/Session";
  fs::create_directories(session);
  // A has a session folder on the disk and B names one that does not exist, so a single call has
  // to write a report and also list a problem.
  Json req = {{"client", "Cl"},
              {"project", "Pr"},
              {"date", "2024-05-01"},
              {"verdict", "verified"},
              {"cards", Json::array()},
              {"destinations", Json::array({{{"label", "A"},
                                             {"path", (home.tmp / "dest").string()},
                                             {"status", "verified"},
                                             {"independence", "disk:1"},
                                             {"session_dirs", {session.string()}}},
                                            {{"label", "B"},
                                             {"path", home.tmp.path().string()},
                                             {"status", "partial"},
                                             {"independence", ""},
                                             {"session_dirs", {(home.tmp / "gone").string()}}}})},
              {"local_stamp", "20240501-123456"},
              {"paper", "a4"}};
  auto a = call("write_session_report", {{"session", req}});
  ASSERT_TRUE(a.ok) << a.payload;
  const fs::path report = session / "offload-report-20240501-123456.html";
  EXPECT_EQ(a.payload,
            dump(Json{{"paths", {report.string()}},
                      {"problems",
                       {mark_name("B") + ": " + mark_path(home.tmp / "gone") + " is not there"}}}));
  EXPECT_NE(read_file(report).find("@page{size:letter;margin:12mm}"), std::string::npos);
  // No window here: the PDF job logs its reason and ends.
  for (int i = 0; i < 500 && report_pdf::running_pdf_jobs() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The PDF job runs on its own thread, so the log is read after the wait above, which gives up
  // after 500 steps of 10 ms, about 5 seconds.
  std::string log = read_file(home.tmp / "appdata/brenmo-offload/report-pdf.log");
  EXPECT_TRUE(log.ends_with(" " + (session / "offload-report-20240501-123456.pdf").string() +
                            ": no PDF (" + report_pdf::kNoPrinterReason + ")\n"))
      << log;

  // In the array form a session needs its six required fields at least. Five elements are refused
  // while the arguments are decoded, before the report is begun.
  a = call("write_session_report",
           {{"session", Json::array({"Cl", "Pr", "d", "v", Json::array()})}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload,
            "invalid args `session` for command `write_session_report`: invalid length 5, "
            "expected struct SessionReport with 13 elements");
  // An empty list still decodes, since the field is given; this refusal therefore comes from the
  // report writing and not from the decoder.
  req["destinations"] = Json::array();
  a = call("write_session_report", {{"session", req}});
  EXPECT_EQ(a.payload, "no destination received footage, so there is nothing to report");
}

// Each text of a session is cut at the length the run takes it, at a character, and marked; a
// text at that length stays as it is.
TEST(ReportCommands, SessionTextsAreCutAtTheRunsOwnLengths) {
  report::SessionReport s;
  // Each of these characters takes two bytes in UTF-8, so a byte limit can fall inside one.
  auto e_acute = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "\xC3\xA9";
    return out;
  };
  // The limit is 120 bytes and the mark "…" takes 3, which leaves 117. After 60 letters 57 bytes
  // remain, enough for 28 two-byte characters, so the result has 60 + 56 + 3 = 119 bytes.
  s.client = std::string(60, 'c') + e_acute(50);  // 160 bytes; byte 117 is inside an é
  s.project = std::string(120, 'p');
  s.date = "2024-05-01" + std::string(1 << 20, '9');
  // Filled by position, so this depends on the order of CardLine's members: the first two long
  // texts are the name and the camera, the last two the status and the error. The camera is a
  // single byte over the limit.
  s.cards = {{std::string(1 << 20, 'n'),
              std::string(121, 'm'),
              0,
              0,
              0,
              0,
              "",
              {},
              false,
              0,
              std::string(1 << 20, 's'),
              "\xE2\x81\xA8" + std::string(1 << 20, 'e')}};
  s.destinations = {{std::string(1 << 20, 'l'), "/d", "verified", std::string(1 << 20, 'k'), {}}};
  s.notes = {std::string(1 << 20, 'w'), "short note"};
  cut_session_texts(s);
  EXPECT_EQ(s.client, std::string(60, 'c') + e_acute(28) + "…");
  EXPECT_LE(s.client.size(), card::kMaxNamePartBytes);
  EXPECT_EQ(s.project, std::string(120, 'p'));
  // Ten bytes less three for the mark leave seven characters of the date.
  EXPECT_EQ(s.date, "2024-05…");
  EXPECT_EQ(s.cards[0].name, std::string(117, 'n') + "…");
  EXPECT_EQ(s.cards[0].camera, std::string(117, 'm') + "…");
  // One-byte letters let a cut text fill its limit exactly, so its size is compared for equality;
  // the client above may fall a byte short and is checked with "at most".
  EXPECT_EQ(s.cards[0].status.size(), kNameBytes);
  // A run's error as a refusal is cut: the isolate it opened is closed.
  EXPECT_EQ(s.cards[0].error, bounded_refusal(s.cards[0].error));
  // E2 81 A8 opens a bidirectional isolate (U+2068) and E2 81 A9 closes it (U+2069). The closing
  // bytes follow the mark and count within the limit checked next.
  EXPECT_TRUE(s.cards[0].error.ends_with("…\xE2\x81\xA9"));
  EXPECT_LE(s.cards[0].error.size(), kRefusalBytes);
  EXPECT_EQ(s.destinations[0].label.size(), kTextBytes);
  EXPECT_EQ(s.destinations[0].path, "/d");
  EXPECT_TRUE(s.destinations[0].independence.ends_with("k…"));
  EXPECT_EQ(s.notes[0].size(), kRefusalBytes + kPathBytes);
  EXPECT_EQ(s.notes[1], "short note");
}

// A client name of 1 MiB reaches no report whole.
TEST(ReportCommands, AReportHoldsTheClientAsTheRunTakesIt) {
  Home home;
  fs::path session = home.tmp / "dest/Session";
  fs::create_directories(session);
  Json req = {{"client", std::string(1 << 20, 'c')},
              {"project", "Pr"},
              {"date", "2024-05-01"},
              {"verdict", "verified"},
              {"cards", Json::array()},
              {"destinations", Json::array({{{"label", "A"},
                                             {"path", (home.tmp / "dest").string()},
                                             {"status", "failed"},
                                             {"independence", "disk:1"},
                                             {"session_dirs", {session.string()}}}})},
              {"local_stamp", "20240501-123456"}};
  auto a = call("write_session_report", {{"session", req}});
  // The destination's status "failed" does not keep the report from being written, as its session
  // folder exists.
  ASSERT_TRUE(a.ok) << a.payload;
  const std::string page = read_file(session / "offload-report-20240501-123456.html");
  // 117 letters and the three-byte mark make up the 120 bytes. The "<" shows that the text ends
  // there, and the search for 118 letters that no longer run stands elsewhere on the page.
  EXPECT_NE(page.find(std::string(117, 'c') + "…<"), std::string::npos);
  EXPECT_EQ(page.find(std::string(118, 'c')), std::string::npos);
}

TEST(ReportCommands, OpenReportAndItsPdf) {
  Home home;
  write_file(home.tmp / "offload-report-A.html", "h");
  write_file(home.tmp / "offload-report-A.pdf", "p");
  // This file exists, so its refusal below is about what it is, while missing.html is refused for
  // not being there.
  write_file(home.tmp / "notes.txt", "x");
  EXPECT_EQ(call("open_report", {{"path", (home.tmp / "missing.html").string()}}).payload,
            "report not found");
  EXPECT_EQ(call("open_report", {{"path", (home.tmp / "notes.txt").string()}}).payload,
            "not an offload report");
  // The path goes in with a "." in it, and the comparison below expects the canonical one, so the
  // program must be given the located report and not the text the page sent.
  auto a = call("open_report", {{"path", (home.tmp / "." / "offload-report-A.html").string()}});
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.payload, "null");
  std::string opened;
  // The launched program runs by itself and may write after the answer has come; a file that
  // exists but is still empty is read again.
  for (int i = 0; i < 500 && opened.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fs::exists(home.opened)) opened = read_file(home.opened);
  }
  EXPECT_EQ(opened, fs::canonical(home.tmp / "offload-report-A.html").string() + "\n");

  EXPECT_EQ(
      call("report_pdf_path", {{"path", (home.tmp / "offload-report-A.html").string()}}).payload,
      dump(Json(fs::canonical(home.tmp / "offload-report-A.pdf").string())));
  // open_report refuses this same file with a reason; here the answer is a plain null.
  EXPECT_EQ(call("report_pdf_path", {{"path", (home.tmp / "notes.txt").string()}}).payload, "null");
}

}  // namespace
}  // namespace kivo::main

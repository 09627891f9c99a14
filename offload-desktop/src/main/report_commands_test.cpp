#include "main/report_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "base/text.h"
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

TestReply::Answer call(const std::string& name, const Json& args) {
  auto reply = std::make_shared<TestReply>();
  Call c{name, args, "main", nullptr, reply};
  EXPECT_TRUE(invoke_handler(std::move(c)));
  return reply->wait(std::chrono::seconds(20)).value_or(TestReply::Answer{false, "no answer"});
}

// A home of its own whose default program for reports writes down what it was asked to open.
struct Home {
  TempDir tmp;
  ScopedEnv home{"HOME", (tmp / "home").string()};
  ScopedEnv config{"XDG_CONFIG_HOME", (tmp / "home/.config").string()};
  ScopedEnv data{"XDG_DATA_HOME", (tmp / "home/.local/share").string()};
  ScopedEnv local{"LOCALAPPDATA", (tmp / "appdata").string()};
  fs::path opened = tmp / "opened";
  Home() {
    fs::create_directories(tmp / "home/.local/share/applications");
    fs::create_directories(tmp / "home/.config");
    write_file(tmp / "launcher.sh",
               "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened.string() + "'\n");
    ::chmod((tmp / "launcher.sh").c_str(), 0755);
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
  write_file(home.tmp / "appdata/brenmo-offload/settings.json", R"({"report_paper": " Letter "})");
  fs::path session = home.tmp / "dest/Session";
  fs::create_directories(session);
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
  std::string log = read_file(home.tmp / "appdata/brenmo-offload/report-pdf.log");
  EXPECT_TRUE(log.ends_with(" " + (session / "offload-report-20240501-123456.pdf").string() +
                            ": no PDF (" + report_pdf::kNoPrinterReason + ")\n"))
      << log;

  a = call("write_session_report",
           {{"session", Json::array({"Cl", "Pr", "d", "v", Json::array()})}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload,
            "invalid args `session` for command `write_session_report`: invalid length 5, "
            "expected struct SessionReport with 13 elements");
  req["destinations"] = Json::array();
  a = call("write_session_report", {{"session", req}});
  EXPECT_EQ(a.payload, "no destination received footage, so there is nothing to report");
}

TEST(ReportCommands, OpenReportAndItsPdf) {
  Home home;
  write_file(home.tmp / "offload-report-A.html", "h");
  write_file(home.tmp / "offload-report-A.pdf", "p");
  write_file(home.tmp / "notes.txt", "x");
  EXPECT_EQ(call("open_report", {{"path", (home.tmp / "missing.html").string()}}).payload,
            "report not found");
  EXPECT_EQ(call("open_report", {{"path", (home.tmp / "notes.txt").string()}}).payload,
            "not an offload report");
  auto a = call("open_report", {{"path", (home.tmp / "." / "offload-report-A.html").string()}});
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.payload, "null");
  std::string opened;
  for (int i = 0; i < 500 && opened.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fs::exists(home.opened)) opened = read_file(home.opened);
  }
  EXPECT_EQ(opened, fs::canonical(home.tmp / "offload-report-A.html").string() + "\n");

  EXPECT_EQ(
      call("report_pdf_path", {{"path", (home.tmp / "offload-report-A.html").string()}}).payload,
      dump(Json(fs::canonical(home.tmp / "offload-report-A.pdf").string())));
  EXPECT_EQ(call("report_pdf_path", {{"path", (home.tmp / "notes.txt").string()}}).payload, "null");
}

}  // namespace
}  // namespace kivo::main

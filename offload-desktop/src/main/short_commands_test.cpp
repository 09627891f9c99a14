/*
 * Sends the short commands through call_command as JSON text, the way a page calls them, and
 * compares the answer text, the files left behind and what was written to standard error. The link
 * tests need a desktop of their own: the suite installs a recording program as the default browser
 * through environment variables, and started() collects what that program was given. The remaining
 * tests run on DataFolderTest, where tmp stands for the user's data and the history lies in
 * brenmo-offload/history.jsonl below it. Camera tests point BRENMO_OFFLOAD_REGISTRY at a file of
 * their own.
 */
#include "main/short_commands.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "base/text.h"
#include "history/history.h"
#include "main/call_test_support.h"
#include "testing/env.h"
#include "testing/temp_dir.h"

namespace kivo::main {
namespace {

namespace fs = std::filesystem;
using kivo::testing::read_file;
using kivo::testing::ScopedEnv;
using kivo::testing::TempDir;
using kivo::testing::write_file;

// Covers web_link directly with both lists, then the command once, to show that the refusal
// reaches the page unchanged.
TEST(WebLink, OnlyCleanHttpLinks) {
  const std::pair<std::string, std::string> accepted[] = {
      {"https://example.com/a", "https://example.com/a"},
      {" \t https://example.com/a\u3000\n", "https://example.com/a"},
      {"http://", "http://"},
      {"https://example.com/?a=1;b=$(x)&c=`y`|z'", "https://example.com/?a=1;b=$(x)&c=`y`|z'"},
      {"https://例え.jp/ü", "https://例え.jp/ü"},
  };
  for (const auto& [url, link] : accepted) {
    auto got = web_link(url);
    ASSERT_TRUE(got) << url;
    EXPECT_EQ(*got, link);
  }
  const std::string refused[] = {
      "",
      "   ",
      "HTTPS://example.com",
      "Http://example.com",
      "ftp://example.com",
      "mailto:a@example.com",
      "javascript:alert(1)",
      "file:///etc/passwd",
      "//example.com",
      "https:/example.com",
      "https://example.com/a b",
      "https://example.com/\"x",
      "https://example.com/\tx",
      "https://example.com/\nx",
      "https://example.com/\u00a0x",
      "https://example.com/\u0085x",
      "https://example.com/\u2028x",
      "https://example.com/\u3000x",
      // Control characters outside the white-space set.
      std::string("https://example.com/\0x", 22),
      "https://example.com/\x1bx",
      "https://example.com/\x01x",
      "https://example.com/\x7fx",
  };
  for (const std::string& url : refused) {
    auto got = web_link(url);
    ASSERT_FALSE(got) << url;
    EXPECT_EQ(got.error().text, kOnlyWebLinks);
  }
  // When ok is false, the payload is the error text itself and not JSON.
  auto a = call_command("open_url", R"({"url": "ftp://example.com"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, kOnlyWebLinks);
}

// A desktop of its own: the default web browser is a program that records its arguments.
class OpenUrl : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, because the desktop must be in place before GLib
  // looks at it and cannot be swapped between tests.
  static void SetUpTestSuite() {
    root_ = new TempDir();
    const fs::path& r = root_->path();
    fs::create_directories(r / "calls");
    const fs::path recorder = r / "record-arguments";
    // The script ends each argument with a NUL, which no argument can contain, so blanks and line
    // breaks inside one stay visible. It writes to a dot file named by its process number and
    // renames it when complete; a reader therefore finds a whole record or none.
    write_file(recorder,
               "#!/bin/sh\n"
               "out='" +
                   (r / "calls").string() +
                   "'\n"
                   "printf '%s\\0' \"$@\" > \"$out/.$$\" && mv \"$out/.$$\" \"$out/$$\"\n");
    fs::permissions(recorder, fs::perms::owner_all);
    // The MimeType line makes the program a candidate for both schemes, and %u asks for a single
    // link per start. The mimeapps.list below then names it as the default.
    write_file(r / "data" / "applications" / "kivo-test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
               "Exec=\"" +
                   recorder.string() +
                   "\" %u\n"
                   "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    write_file(r / "config" / "mimeapps.list",
               "[Default Applications]\n"
               "x-scheme-handler/http=kivo-test-browser.desktop\n"
               "x-scheme-handler/https=kivo-test-browser.desktop\n");
    // Empty folders take the place of the system's own, so applications and defaults installed on
    // the machine stay out of the lookup.
    fs::create_directories(r / "data-dirs");
    fs::create_directories(r / "config-dirs");
    // Set before GLib first reads them: it keeps them for the life of the process.
    env_ = new std::vector<std::unique_ptr<ScopedEnv>>();
    for (auto [name, value] : {std::pair{"HOME", r / "home"},
                               {"XDG_CONFIG_HOME", r / "config"},
                               {"XDG_DATA_HOME", r / "data"},
                               {"XDG_DATA_DIRS", r / "data-dirs"},
                               {"XDG_CONFIG_DIRS", r / "config-dirs"},
                               {"DBUS_SESSION_BUS_ADDRESS", r / "no-bus"}}) {
      std::string v = value.string();
      // The bus variable holds an address and not a plain path. No socket exists at that path, so
      // a session bus of the machine is not reached.
      if (std::string_view(name) == "DBUS_SESSION_BUS_ADDRESS") v = "unix:path=" + v;
      env_->push_back(std::make_unique<ScopedEnv>(name, v));
    }
  }
  static void TearDownTestSuite() {
    delete env_;
    delete root_;
    root_ = nullptr;
  }
  void SetUp() override {
    // No test may start a real browser: the handler must be ours before any link is opened.
    GAppInfo* app = g_app_info_get_default_for_uri_scheme("https");
    // A fatal failure in SetUp keeps the test body from running, so no link is opened with another
    // handler.
    ASSERT_NE(app, nullptr);
    // The id belongs to app and may be null, so it is copied before the reference is given back.
    std::string id = g_app_info_get_id(app) ? g_app_info_get_id(app) : "";
    g_object_unref(app);
    ASSERT_EQ(id, "kivo-test-browser.desktop");
  }

  // The arguments of the one program started since the last call, or none after 10 s.
  std::optional<std::vector<std::string>> started() {
    const fs::path calls = root_->path() / "calls";
    // 1000 turns with a pause of 10 ms each give the 10 s.
    for (int i = 0; i < 1000; ++i) {
      for (const auto& e : fs::directory_iterator(calls)) {
        // A leading dot marks a record that the script is still writing.
        if (e.path().filename().string().starts_with(".")) continue;
        std::string raw = read_file(e.path());
        // Taking the record away leaves the folder empty for the next call, which then sees only a
        // later start.
        fs::remove(e.path());
        std::vector<std::string> args;
        // Each argument runs up to its NUL: "a\0b\0" gives "a" with at moving to 2, then "b" with
        // at moving to 4, the end. An empty argument still counts as one.
        for (std::size_t at = 0; at < raw.size();) {
          std::size_t end = raw.find('\0', at);
          args.push_back(raw.substr(at, end - at));
          at = end + 1;
        }
        return args;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }
  // A file that would appear only if a shell ran the touch command inside a link.
  fs::path marker(const char* name) { return root_->path() / name; }

  // Static because googletest makes a new fixture object for each test, while the folder and the
  // variables must last for the whole suite.
  static TempDir* root_;
  static std::vector<std::unique_ptr<ScopedEnv>>* env_;
};
TempDir* OpenUrl::root_ = nullptr;
std::vector<std::unique_ptr<ScopedEnv>>* OpenUrl::env_ = nullptr;

// The links carry shell syntax that web_link accepts, so this checks that no shell reads them on
// the way to the browser. Each kind of syntax has its own marker, which tells which one was run.
TEST_F(OpenUrl, TheLinkArrivesAsOneArgumentByteForByte) {
  const std::string links[] = {
      // ${IFS} is a blank only to a shell.
      "https://example.com/a;touch${IFS}" + marker("semicolon").string(),
      "https://example.com/?q=$(touch${IFS}" + marker("dollar").string() + ")",
      "https://example.com/`touch${IFS}" + marker("backtick").string() + "`",
      "https://example.com/?a=1&b=2|touch${IFS}" + marker("pipe").string(),
      "https://example.com/a&touch${IFS}" + marker("ampersand").string(),
      "https://example.com/it's",
      "http://",
  };
  for (const std::string& link : links) {
    SCOPED_TRACE(link);
    auto a = call_command("open_url", dump(OrderedJson{{"url", link}}));
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_EQ(a.payload, "null");
    // Waiting here before the next link keeps one record in the folder at a time and ties each
    // record to its link.
    auto args = started();
    ASSERT_TRUE(args);
    // Comparing the whole list also catches a link split in two or an added argument.
    EXPECT_EQ(*args, std::vector<std::string>{link});
  }
  // Blanks around the link are not passed on.
  ASSERT_TRUE(call_command("open_url", R"({"url": "  https://example.com/x \n"})").ok);
  // The \n is a JSON escape, so the command receives a real line break after the link and trims
  // it.
  EXPECT_EQ(started(), std::vector<std::string>{"https://example.com/x"});
  // Checked once the browser has been started for each link, when a shell would have had its
  // chance to create the files.
  for (const char* m : {"semicolon", "dollar", "backtick", "pipe", "ampersand"}) {
    EXPECT_FALSE(fs::exists(marker(m))) << m;
  }
  // A refused link starts nothing.
  EXPECT_FALSE(call_command("open_url", R"({"url": "https://a b"})").ok);
  // Nothing signals that no program was started, so a wrong start gets 200 ms to show itself;
  // started() would take its full 10 s. The emptiness check also counts a dot file still being
  // written.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(fs::is_empty(root_->path() / "calls"));
}

using ShortCommands = DataFolderTest;

// Entries differ in the card alone. With the same time in each, the order the tests see can come
// only from the order of the lines in the file.
history::Entry entry(const std::string& card) {
  history::Entry e;
  e.at = "2026-03-01 10:00";
  e.card = card;
  e.safety = "verified";
  return e;
}

TEST_F(ShortCommands, OffloadHistoryNewestFirstWithALimit) {
  // A history file that does not exist yet reads as an empty list and is no error.
  EXPECT_EQ(call_command("offload_history", "{}").payload, "[]");
  std::string lines;
  // Five entries more than the default limit of 300, written oldest first as C0 to C304.
  for (int i = 0; i < 305; ++i) lines += history::entry_json(entry("C" + std::to_string(i))) + "\n";
  write_file(tmp / "brenmo-offload" / "history.jsonl", lines);
  auto all = OrderedJson::parse(call_command("offload_history", "{}").payload);
  ASSERT_EQ(all.size(), 300u);
  // The last line of the file comes first, so the default limit drops the oldest entries, C0 to
  // C4.
  EXPECT_EQ(all[0], history::entry_to_json(entry("C304")));
  EXPECT_EQ(
      OrderedJson::parse(call_command("offload_history", R"({"limit": null})").payload).size(),
      300u);
  // Zero means no limit here, and all 305 entries come back.
  EXPECT_EQ(OrderedJson::parse(call_command("offload_history", R"({"limit": 0})").payload).size(),
            305u);
  auto two = OrderedJson::parse(call_command("offload_history", R"({"limit": 2})").payload);
  // Two entries are C304 and C303, so the limit counts from the newest end.
  EXPECT_EQ(dump(two[1]["card"]), "\"C303\"");
}

// Clearing a history that was never written succeeds, just as clearing one with an entry does.
TEST_F(ShortCommands, ClearOffloadHistory) {
  EXPECT_EQ(call_command("clear_offload_history", "{}").payload, "null");
  history::append_history(entry("A"));
  EXPECT_EQ(call_command("clear_offload_history", "{}").payload, "null");
  EXPECT_EQ(call_command("offload_history", "{}").payload, "[]");
  // Something that cannot be unlinked where the file should be.
  fs::create_directories(tmp / "brenmo-offload" / "history.jsonl" / "x");
  // The folder holds x because an empty folder could still be removed by a call that takes files
  // and folders alike.
  auto a = call_command("clear_offload_history", "{}");
  EXPECT_FALSE(a.ok);
  // Only the beginning is fixed; the rest is the system's reason.
  EXPECT_TRUE(a.payload.starts_with("could not clear the history: ")) << a.payload;
}

TEST_F(ShortCommands, RegisterCameraAppendsItsLine) {
  fs::path registry = tmp / "reg" / "camera-registry.tsv";
  // The registry path is looked up on each call, so setting the variable here is enough. The
  // folder reg is not made by the test; registering has to create it.
  ScopedEnv r("BRENMO_OFFLOAD_REGISTRY", registry.string());
  EXPECT_EQ(call_command("register_camera", R"({"code": "vsn:000000001234abcd", "name": "A cam"})")
                .payload,
            "null");
  // The line format cannot hold a tab in the code or a line break.
  auto a = call_command("register_camera", R"({"code": "X\tY", "name": "n"})");
  EXPECT_FALSE(a.ok);
  // Written as it stands, this name would end its line early and add a second one that files code
  // Y under "forged".
  a = call_command("register_camera", R"({"code": "X", "name": "n\nY\tforged"})");
  EXPECT_FALSE(a.ok);
  // One line, code and name parted by a tab, shows that neither refused call wrote anything.
  EXPECT_EQ(read_file(registry), "vsn:000000001234abcd\tA cam\n");
  // A folder that cannot be made: the system's own text.
  write_file(tmp / "file", "");
  // The parent of this path is a regular file, so making the folder fails with "not a directory",
  // error 20 on Linux.
  ScopedEnv blocked("BRENMO_OFFLOAD_REGISTRY", (tmp / "file" / "registry.tsv").string());
  a = call_command("register_camera", R"({"code": "X", "name": "n"})");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.payload.find("(os error 20)"), std::string::npos) << a.payload;
}

// A name the offload would refuse for the card folders of every card of the camera is never
// saved: the refusal is the offload's own text.
TEST_F(ShortCommands, RegisterCameraRefusesANameTheOffloadRefuses) {
  fs::path registry = tmp / "camera-registry.tsv";
  ScopedEnv r("BRENMO_OFFLOAD_REGISTRY", registry.string());
  // These names are all short enough to pass the 255-byte bound on arguments, so the refusal comes
  // from the name rules. The word "camera" in each text is the label register_camera hands to
  // them.
  for (const auto& [name, refusal] : std::vector<std::pair<std::string, std::string>>{
           {std::string(121, 'n'), "camera is too long"},
           {"", "camera must not be empty"},
           {"FX6 <A>", "camera contains an invalid character: 'FX6 <A>'"},
           {"A/B", "camera must not contain a path separator or drive: 'A/B'"},
           {"FX6.", "camera must not start/end with a space or end with '.': 'FX6.'"},
           {"CON", "camera is a reserved name: 'CON'"},
       }) {
    auto a = call_command("register_camera", dump(Json{{"code", "MODEL"}, {"name", name}}));
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(plain_text(a.payload), refusal);
  }
  // The name is checked before the registry is touched, so six refusals leave no file. The call
  // below, with 120 characters, is the longest name accepted; 121 was refused above.
  EXPECT_FALSE(fs::exists(registry));
  EXPECT_EQ(call_command("register_camera",
                         dump(Json{{"code", "MODEL"}, {"name", std::string(120, 'n')}}))
                .payload,
            "null");
}

// Code and name are bounded like a file name, so the registry every offload copies stays small;
// a registration that repeats the current name adds no line.
TEST_F(ShortCommands, RegisterCameraBoundsItsTextsAndWritesNoRepeats) {
  fs::path registry = tmp / "camera-registry.tsv";
  ScopedEnv r("BRENMO_OFFLOAD_REGISTRY", registry.string());
  const std::string code = "vsn:000000001234abcd", longest(120, 'n');
  struct Case {
    std::string code, name;
    const char* key;
    std::size_t length;
  };
  // 256 is the first length over the bound of 255 bytes, tried for each text; 1 << 20 is a full
  // mebibyte.
  const Case cases[] = {
      {code, std::string(1 << 20, 'n'), "name", 1 << 20},
      {code, std::string(256, 'n'), "name", 256},
      {std::string(256, 'c'), "Cam", "code", 256},
  };
  for (const Case& c : cases) {
    auto a = call_command("register_camera", dump(Json{{"code", c.code}, {"name", c.name}}));
    EXPECT_FALSE(a.ok);
    // Names this long would break the 120-character rule too. The exact text shows that the bound
    // on arguments answers first and names the key at fault.
    EXPECT_EQ(a.payload, argument_error("register_camera", c.key,
                                        "invalid length " + std::to_string(c.length) +
                                            ", expected a string of at most 255 bytes"));
  }
  EXPECT_FALSE(fs::exists(registry));
  // Fifty registrations of the same pair succeed, yet the file must hold the single line of the
  // first.
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(
        call_command("register_camera", dump(Json{{"code", code}, {"name", longest}})).payload,
        "null");
  }
  EXPECT_EQ(read_file(registry), code + "\t" + longest + "\n");
}

// The call made here carries no application, so notify_done takes its own error branch: the page
// gets null, and the reason appears only on standard error.
TEST_F(ShortCommands, NotifyDoneAnswersNullWhenNothingCanBeShown) {
  ::testing::internal::CaptureStderr();
  auto a = call_command("notify_done", R"({"title": "Done", "body": "2 cards"})");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.payload, "null");
  EXPECT_EQ(err, "desktop notification failed: no application to show it\n");
}

}  // namespace
}  // namespace kivo::main

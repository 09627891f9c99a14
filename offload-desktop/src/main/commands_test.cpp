#include "main/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "base/text.h"
#include "main/args.h"
#include "main/computer_name.h"
#include "main/run_registry.h"
#include "main/test_reply.h"
#include "testing/env.h"
#include "testing/temp_dir.h"

namespace kivo::main {
namespace {

struct Sent {
  bool handled;
  std::optional<TestReply::Answer> answer;
};

// The arguments are read as the page's are.
Sent call(const std::string& name, const std::string& args_json) {
  auto reply = std::make_shared<TestReply>();
  Call c{name, Json::object(), "main", nullptr, reply};
  EXPECT_TRUE(read_call_args(c, args_json)) << args_json.substr(0, 200);
  bool handled = invoke_handler(std::move(c));
  if (!handled) return {false, std::nullopt};
  return {true, reply->wait()};
}

// The call is handled and refused with `error`.
void expect_refused(const std::string& name, const std::string& args, const std::string& error) {
  SCOPED_TRACE(name + " " + args.substr(0, 200));
  Sent s = call(name, args);
  ASSERT_TRUE(s.handled);
  ASSERT_TRUE(s.answer);
  EXPECT_FALSE(s.answer->ok);
  EXPECT_EQ(plain_text(s.answer->payload), error);  // names read without their marks
}

TEST(Commands, TableHoldsTheSeventyEightNamesOnce) {
  std::set<std::string_view> names;
  int in_place = 0, short_bodies = 0, long_commands = 0;
  for (const Command& c : commands()) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    EXPECT_GE(c.name.size(), 6u) << c.name;
    EXPECT_LE(c.name.size(), 26u) << c.name;
    for (char ch : c.name) EXPECT_TRUE((ch >= 'a' && ch <= 'z') || ch == '_') << c.name;
    in_place += c.where == Where::kInPlace;
    short_bodies += c.where == Where::kShort;
    long_commands += c.where == Where::kLong;
    if (c.where == Where::kLong && c.answer == AnswerKind::kValue) {
      EXPECT_NE(c.empty, nullptr) << c.name;
    }
  }
  EXPECT_EQ(names.size(), 78u);
  EXPECT_EQ(in_place, 10);
  EXPECT_EQ(short_bodies, 35);
  EXPECT_EQ(long_commands, 33);
}

TEST(Commands, NamesMatchExactlyOrNotAtAll) {
  for (std::string name :
       {"Drives", " drives", "drives ", "drives_", "drive", "DRIVES", "", "abcde",
        "card_status_more_and_more_", "open_privacy_settings_x", "a_name_that_is_twenty_seven"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(find_command(name), nullptr);
    EXPECT_FALSE(call(name, "{}").handled);
  }
  EXPECT_EQ(not_found_text("Drives"), "Command " + mark_name("Drives") + " not found");
  EXPECT_NE(find_command("drives"), nullptr);
  EXPECT_NE(find_command("mark_installers_offered"), nullptr);
}

TEST(Commands, ArgumentRefusals) {
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"eject_drive", "{}",
       "invalid args `path` for command `eject_drive`: command eject_drive missing required key "
       "path"},
      {"set_theme", R"({"theme": 1})",
       "invalid args `theme` for command `set_theme`: invalid type: integer `1`, expected a "
       "string"},
      {"set_theme", R"({"theme": null})",
       "invalid args `theme` for command `set_theme`: invalid type: null, expected a string"},
      {"remember_session", R"({"client": "c", "project": "p"})",
       "invalid args `destinations` for command `remember_session`: command remember_session "
       "missing required key destinations"},
      {"remember_session", R"({"destinations": ["/a", 2], "client": "c", "project": "p"})",
       "invalid args `destinations` for command `remember_session`: invalid type: integer `2`, "
       "expected a string"},
      {"set_usual_destinations", R"({"paths": "/a"})",
       "invalid args `paths` for command `set_usual_destinations`: invalid type: string \"/a\", "
       "expected a sequence"},
      {"set_rated", R"({"rated": "true"})",
       "invalid args `rated` for command `set_rated`: invalid type: string \"true\", expected a "
       "boolean"},
      {"fit_window_height", R"({"contentPx": "900"})",
       "invalid args `contentPx` for command `fit_window_height`: invalid type: string \"900\", "
       "expected f64"},
      {"fake_format_card_no_backup", R"({"path": "/c", "clips": -1, "bytes": 0})",
       "invalid args `clips` for command `fake_format_card_no_backup`: invalid value: integer "
       "`-1`, expected u64"},
      {"fake_format_card_no_backup", R"({"path": "/c", "clips": 2.5, "bytes": 0})",
       "invalid args `clips` for command `fake_format_card_no_backup`: invalid type: floating "
       "point `2.5`, expected u64"},
      {"send_feedback", R"({"rating": 256})",
       "invalid args `rating` for command `send_feedback`: invalid value: integer `256`, expected "
       "u8"},
      {"offload_history", R"({"limit": "300"})",
       "invalid args `limit` for command `offload_history`: invalid type: string \"300\", "
       "expected u64"},
      {"save_custom_layout", R"({"name": "n", "pattern": "p", "replace": 3})",
       "invalid args `replace` for command `save_custom_layout`: invalid type: integer `3`, "
       "expected a string"},
      {"run_offload", "{}",
       "invalid args `req` for command `run_offload`: command run_offload missing required key "
       "req"},
      {"run_offload", R"({"req": ["t", "/s", "", "", "", "", ""]})",
       "invalid args `req` for command `run_offload`: invalid length 7, expected struct "
       "OffloadReq with 13 elements"},
      {"render_layout", R"({"pattern": "{card}", "fields": "x"})",
       "invalid args `fields` for command `render_layout`: invalid type: string \"x\", expected "
       "struct LayoutFields"},
      {"write_session_report", R"({"session": 5})",
       "invalid args `session` for command `write_session_report`: invalid type: integer `5`, "
       "expected struct SessionReport"},
      // Arguments are read in table order: the first that fails decides.
      {"send_contact", R"({"email": 1})",
       "invalid args `name` for command `send_contact`: command send_contact missing required "
       "key name"},
  };
  for (const Case& c : cases) expect_refused(c.name, c.args, c.error);
}

// Every system call would see only the text before the NUL: the command would act on another
// path than the one it was given, and some walks would never end.
TEST(Commands, ATextHoldingANulIsRefusedWhereverItStands) {
  struct Case {
    const char* name;
    const char* key;
    const char* args;
  };
  const Case cases[] = {
      {"blackbox_scan", "path", R"({"path": "/tmp\u0000x"})"},
      {"card_fingerprint", "path", R"({"path": "/tmp\u0000x"})"},
      {"source_sizes", "paths", R"({"paths": ["/tmp", "/tmp\u0000x"]})"},
      {"reverse_fake_format", "handle", R"({"handle": "/tmp\u0000x"})"},
      {"remove_installers", "paths", R"({"paths": ["/tmp/kivo_1-setup.exe\u0000.txt"]})"},
      {"hide_drive", "label", R"({"path": "/tmp", "label": "Card\u0000"})"},
      {"cancel_card", "token", R"({"token": "card-1\u0000"})"},
      {"pick_folder", "start", R"({"start": "/tmp\u0000x"})"},
      {"run_offload", "req",
       R"({"req": {"token": "t", "source": "/tmp\u0000/../../etc", "client": "", "project": "",
                   "date": "", "camera": "", "card": "A001", "destinations": ["/tmp/d"]}})"},
      {"run_offload", "req",
       R"({"req": ["t", "/tmp", "", "", "", "", "A001", ["/tmp/d"], false, "", "", "", {"serial": "1\u0000"}]})"},
      {"render_layout", "fields", R"({"pattern": "{card}", "fields": {"card": "A\u0000"}})"},
      {"write_session_report", "session",
       R"({"session": {"client": "", "project": "", "date": "", "verdict": "verified",
                       "cards": [], "destinations": [{"label": "D", "path": "/tmp",
                       "status": "verified", "independence": "", "session_dirs": ["/tmp\u0000x"]}]}})"},
  };
  for (const Case& c : cases) {
    expect_refused(c.name, c.args,
                   std::string("invalid args `") + c.key + "` for command `" + c.name +
                       "`: invalid value: a string with a NUL character, expected a string "
                       "without NUL characters");
  }
}

// The bound holds over the whole request, keys no command reads included. The parse stops at the
// first level past it: nothing deeper is read or built, so an unclosed text is refused as too
// deep rather than as broken JSON.
TEST(Commands, NestingIsBoundedOverTheWholeRequest) {
  auto nested = [](std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  auto session = [&](std::size_t levels) {
    return R"({"session": {"client": "", "project": "", "date": "", "verdict": "failed",
               "cards": [], "destinations": [], "extra": )" +
           nested(levels) + "}}";
  };
  struct Case {
    const char* name;
    std::string args;
    const char* key;  // none: accepted
  };
  const Case cases[] = {
      {"write_session_report", R"({"session": )" + nested(60000) + "}", "session"},
      {"machine_name", R"({"x": )" + nested(1000000) + "}", "x"},
      {"machine_name", R"({"x": 1, "y": )" + std::string(1000000, '['), "y"},
      {"pause_card", R"({"token": "t", "y": {"z": )" + nested(100) + "}}", "y"},
      {"drives", nested(100), "args"},
      // Inside one argument 64 levels in all pass, 65 do not; an extra key of a record counts.
      {"machine_name", R"({"x": )" + nested(64) + "}", nullptr},
      {"machine_name", R"({"x": )" + nested(65) + "}", "x"},
      {"write_session_report", session(64), "session"},
      // Brackets inside a text are no nesting.
      {"machine_name", R"({"x": [")" + std::string(100000, '[') + R"("]})", nullptr},
  };
  for (const Case& c : cases) {
    if (c.key) {
      expect_refused(c.name, c.args,
                     argument_error(c.name, c.key,
                                    "recursion limit exceeded: more than 64 levels of nesting"));
      continue;
    }
    Sent s = call(c.name, c.args);
    ASSERT_TRUE(s.answer);
    EXPECT_TRUE(s.answer->ok) << s.answer->payload;
  }
  expect_refused("write_session_report", session(63),
                 "no destination received footage, so there is nothing to report");
}

// A refusal quotes a few dozen characters of the value it refuses, cut between characters.
TEST(Commands, ARefusalQuotesOnlyTheStartOfTheValue) {
  const std::string big(1 << 20, 'x'), forty(40, 'x');
  std::string wide, forty_wide;
  while (wide.size() < big.size()) wide += "\u00e9";
  for (int i = 0; i < 40; ++i) forty_wide += "\u00e9";
  struct Case {
    const char* name;
    const char* key;
    std::string args;
    std::string reason;
  };
  const Case cases[] = {
      {"set_rated", "rated", Json{{"rated", big}}.dump(),
       "invalid type: string \"" + forty + "…\", expected a boolean"},
      {"set_rated", "rated", Json{{"rated", wide}}.dump(),
       "invalid type: string \"" + forty_wide + "…\", expected a boolean"},
      {"set_rated", "rated", Json{{"rated", forty}}.dump(),
       "invalid type: string \"" + forty + "\", expected a boolean"},
      {"set_usual_destinations", "paths", Json{{"paths", big}}.dump(),
       "invalid type: string \"" + forty + "…\", expected a sequence"},
      {"offload_history", "limit", Json{{"limit", big}}.dump(),
       "invalid type: string \"" + forty + "…\", expected u64"},
      {"render_layout", "fields", Json{{"pattern", "{card}"}, {"fields", big}}.dump(),
       "invalid type: string \"" + forty + "…\", expected struct LayoutFields"},
      {"run_offload", "req",
       Json{{"req", Json::array({"t", "/tmp", "", "", "", "", "A001", {"/tmp/d"}, big})}}.dump(),
       "invalid type: string \"" + forty + "…\", expected a boolean"},
  };
  for (const Case& c : cases) {
    Sent s = call(c.name, c.args);
    ASSERT_TRUE(s.answer);
    EXPECT_EQ(plain_text(s.answer->payload), argument_error(c.name, c.key, c.reason));
    EXPECT_LT(s.answer->payload.size(), 200u);
  }
  EXPECT_EQ(not_found_text(big), "Command " + mark_name(forty + "…") + " not found");
}

// The arguments of a run_offload whose request holds `fields` over a valid one; its destination
// is never made.
std::string offload_args(const Json& fields) {
  Json req = {{"token", "t-quote"},   {"source", "/tmp"},
              {"client", ""},         {"project", ""},
              {"date", "2024-05-01"}, {"camera", "A"},
              {"card", "A001"},       {"destinations", {"/tmp/kivo-quote-none"}}};
  req.update(fields);
  return Json{{"req", req}}.dump();
}

// Whatever check refuses a request, the refusal quotes the start of the text it repeats.
TEST(Commands, ARefusalRepeatsOnlyTheStartOfTheRequest) {
  const std::string big(1 << 16, 'x'), cut = std::string(40, 'x') + "…";
  const std::string pattern(4000, 'x');  // a pattern is bounded as a path is
  auto render = [](const std::string& p) {
    return Json{{"pattern", p}, {"fields", Json::object()}}.dump();
  };
  auto save = [](const std::string& p) { return Json{{"name", "N"}, {"pattern", p}}.dump(); };
  struct Case {
    const char* name;
    std::string args;
    std::string error;
  };
  const Case cases[] = {
      {"machine_name", "{\"" + big + "\": " + std::string(66, '[') + std::string(66, ']') + "}",
       "invalid args `" + cut +
           "` for command `machine_name`: recursion limit exceeded: more than 64 levels of "
           "nesting"},
      {"render_layout", render(pattern + "}"), "stray '}' in '" + cut + "'"},
      {"render_layout", render("{card}/a:" + pattern),
       "text in the layout must not contain / \\ or : ('a:" + std::string(38, 'x') + "…')"},
      {"render_layout", render("{card}/" + pattern + "?"),
       "text in the layout contains an invalid character ('" + cut + "')"},
      {"render_layout", render("{card}/{date:" + pattern + "}"),
       "'{date:" + std::string(35, 'x') + "…}' is not a date format Kivo knows"},
      {"save_custom_layout", save("{" + pattern),
       "unclosed '{' in '{" + std::string(39, 'x') + "…'"},
      {"save_custom_layout", save("{" + pattern + "}"), "'{" + cut + "}' is not a part Kivo knows"},
      {"run_offload", offload_args({{"layout", "{card}/" + pattern + "}"}}),
       "the folder layout cannot be used: stray '}' in '" + cut + "'"},
      // A pattern longer than a path is refused before it is read.
      {"render_layout", render(big),
       "invalid args `pattern` for command `render_layout`: invalid length 65536, expected a "
       "string of at most 4095 bytes"},
      {"run_offload", offload_args({{"layout", big}}),
       "invalid args `req` for command `run_offload`: invalid length 65536, expected a string of "
       "at most 4095 bytes"},
      {"run_offload", offload_args({{"date", big}}), "date must be YYYY-MM-DD, got '" + cut + "'"},
      {"run_offload", offload_args({{"contents", big}}),
       "invalid args `req` for command `run_offload`: invalid value: string \"" + cut +
           R"(", expected "full", "media", "clips" or "")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    expect_refused(c.name, c.args, c.error);
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/kivo-quote-none"));
}

// The bidi controls a refusal holds are the marks around what it quotes, each closed before the
// next opens: nothing of the request's own is left open past it. Embeddings and overrides
// (U+202A..U+202E) never appear.
::testing::AssertionResult only_closed_marks(const std::string& text) {
  bool open = false;
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] != '\xE2') continue;
    const auto b = static_cast<unsigned char>(text[i + 1]),
               c = static_cast<unsigned char>(text[i + 2]);
    if (b == 0x80 && c >= 0xAA && c <= 0xAE) return ::testing::AssertionFailure() << "override";
    if (b != 0x81 || c < 0xA6 || c > 0xA9) continue;
    if ((c == 0xA9) != open) return ::testing::AssertionFailure() << "mark at byte " << i;
    open = !open;
  }
  if (open) return ::testing::AssertionFailure() << "a mark left open";
  return ::testing::AssertionSuccess();
}

// Long paths and names, and values that bring their own bidi controls: every refusal stays under
// 1 KB, quotes a path by its end and leaves no control open.
TEST(Commands, NoRefusalPassesAKilobyteOrLeavesAControlOpen) {
  const std::string rli = "\u2067", rlo = "\u202e", pdi = "\u2069";
  std::string source = "/tmp/kivo-no-such-card";
  while (source.size() + 2 <= 4095) source += "/p";
  Json folders = Json::array();
  for (int i = 0; i < 10; ++i) {
    folders.push_back("/tmp/kivo-no-session/" + std::string(4000, 'f') + "/S" + std::to_string(i));
  }
  Json report = {{"client", ""},
                 {"project", ""},
                 {"date", ""},
                 {"verdict", "failed"},
                 {"cards", Json::array()},
                 {"destinations",
                  {{{"label", std::string(4000, 'L')},
                    {"path", "/tmp"},
                    {"status", "failed"},
                    {"independence", ""},
                    {"session_dirs", folders}}}}};
  auto report_with = [&](const char* key, const std::string& value) {
    Json r = report;
    r[key] = value;
    return Json{{"session", r}}.dump();
  };
  struct Case {
    std::string name, args;
    std::string says;  // a part of the refusal
  };
  const Case cases[] = {
      {"run_offload", offload_args({{"source", source}}),
       "…" + source.substr(source.size() - 80) + "' is not there"},
      {"run_offload", offload_args({{"camera", "?" + std::string(119, 'c')}}),
       std::string(39, 'c') + "…"},
      {"run_offload", offload_args({{"card", rli + std::string(50, 'x') + "?"}}),
       std::string(40, 'x') + "…'"},
      {"run_offload", offload_args({{"date", std::string(39, 'x') + rli + "yz"}}), "xy…'"},
      {"run_offload", offload_args({{"contents", rlo + "abc"}}), "string \"abc\""},
      {"write_session_report", Json{{"session", report}}.dump(),
       "…" + std::string(77, 'f') + "/S0 is not there"},
      {"write_session_report", report_with("notes", rli + "x"), "string \"x\""},
      {"write_session_report", report_with("left_on_card", rlo + "1"), "string \"1\""},
      {"machine_name", "{\"" + rli + "k\": " + std::string(66, '[') + std::string(66, ']') + "}",
       "`k`"},
      {"set_rated", Json{{"rated", std::string(39, 'x') + pdi + "tail"}}.dump(), "xt…\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.says);
    Sent s = call(c.name, c.args);
    ASSERT_TRUE(s.answer);
    EXPECT_FALSE(s.answer->ok);
    EXPECT_LE(s.answer->payload.size(), kRefusalBytes);
    EXPECT_TRUE(valid_utf8(s.answer->payload));
    EXPECT_TRUE(only_closed_marks(s.answer->payload)) << s.answer->payload;
    EXPECT_NE(plain_text(s.answer->payload).find(c.says), std::string::npos) << s.answer->payload;
  }
  EXPECT_TRUE(only_closed_marks(not_found_text(rli + "x")));
  EXPECT_EQ(plain_text(not_found_text(rli + "x")), "Command x not found");
}

// A longer path cannot name a file: it is refused before any work (a climb through its 30,000
// parts would hold the dispatcher's thread for half a minute).
TEST(Commands, APathPastTheSystemsLimitIsRefusedBeforeAnyWork) {
  std::string longest = "/tmp";
  while (longest.size() + 2 <= 4095) longest += "/a";
  if (longest.size() < 4095) longest += "b";
  ASSERT_EQ(longest.size(), 4095u);
  std::string far;
  for (int i = 0; i < 30000; ++i) far += "/a";
  const std::string past = longest + "c";
  struct Case {
    const char* name;
    const char* key;
    std::string args;
  };
  const Case cases[] = {
      {"hide_drive", "path", Json{{"path", far}, {"label", "L"}}.dump()},
      {"card_status", "path", Json{{"path", past}, {"destinations", Json::array()}}.dump()},
      {"card_status", "destinations",
       Json{{"path", "/tmp"}, {"destinations", {"/tmp", past}}}.dump()},
      {"detect_camera", "path", Json{{"path", far}}.dump()},
      {"find_resumable", "source", Json{{"source", far}, {"destinations", Json::array()}}.dump()},
      {"dest_presence", "paths", Json{{"paths", {far}}}.dump()},
      {"run_offload", "req",
       Json{{"req",
             {{"token", "t"},
              {"source", "/tmp"},
              {"client", ""},
              {"project", ""},
              {"date", ""},
              {"camera", ""},
              {"card", "A001"},
              {"destinations", {past}}}}}
           .dump()},
  };
  for (const Case& c : cases) {
    const std::size_t length = c.args.find(far) != std::string::npos ? far.size() : past.size();
    expect_refused(c.name, c.args,
                   std::string("invalid args `") + c.key + "` for command `" + c.name +
                       "`: invalid length " + std::to_string(length) +
                       ", expected a path of at most 4095 bytes");
  }
  // The longest path the system takes is read as any other.
  Sent s = call("source_sizes", Json{{"paths", {longest}}}.dump());
  ASSERT_TRUE(s.answer);
  EXPECT_TRUE(s.answer->ok) << s.answer->payload;
}

namespace fs = std::filesystem;

// The program's working folder for the life of a test: a scratch folder holding what the
// relative paths of the requests name, every folder of it watched for any entry opened, read,
// written, made or removed.
class WorkingFolder {
 public:
  WorkingFolder() {
    for (const char* f : {"rel/DCIM/100MSDCF/DSC00001.JPG", "rel/_verification/manifest.mhl",
                          "rel/offload-report-20240501-100000.html", "rel/kivo_1.0-setup.exe"}) {
      kivo::testing::write_file(tmp / f, "decoy");
    }
    fs::create_directories(tmp / "dest");
    before_ = listing();
    fs::current_path(tmp.path());
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(watch_, tmp.path().c_str(), IN_ALL_EVENTS);
    for (const std::string& e : before_) {
      if (fs::is_directory(tmp / e)) ::inotify_add_watch(watch_, (tmp / e).c_str(), IN_ALL_EVENTS);
    }
    drain();
  }
  ~WorkingFolder() {
    fs::current_path(was_);
    ::close(watch_);
  }
  // Nothing in it was touched, and it holds what it held.
  void expect_untouched() {
    EXPECT_EQ(drain(), 0u) << "bytes of events in the working folder";
    EXPECT_EQ(listing(), before_);
    drain();  // the listing's own
  }

 private:
  std::size_t drain() {
    std::size_t total = 0;
    char buf[4096];
    for (ssize_t n; (n = ::read(watch_, buf, sizeof buf)) > 0;)
      total += static_cast<std::size_t>(n);
    return total;
  }
  std::set<std::string> listing() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
      out.insert(e.path().lexically_relative(tmp.path()).string());
    }
    return out;
  }
  fs::path was_ = fs::current_path();
  kivo::testing::TempDir tmp;
  int watch_ = -1;
  std::set<std::string> before_;
};

// A report request with one card and one destination; `card_dirs`, `folder`, `path` and
// `session_dirs` as given.
std::string session_args(const Json& card_dirs, const std::string& folder, const std::string& path,
                         const Json& session_dirs) {
  Json card = {{"name", "A001"},   {"camera", "A7S"},       {"files", 1},
               {"bytes", 1},       {"verified_copies", 1},  {"dest_count", 1},
               {"folder", folder}, {"card_dirs", card_dirs}};
  Json dest = {{"label", "D"},
               {"path", path},
               {"status", "verified"},
               {"independence", ""},
               {"session_dirs", session_dirs}};
  return Json{{"session",
               {{"client", ""},
                {"project", ""},
                {"date", "2024-05-01"},
                {"verdict", "verified"},
                {"cards", {card}},
                {"destinations", {dest}}}}}
      .dump();
}

Json offload_req(const std::string& source, const Json& destinations) {
  return {{"req",
           {{"token", "paths-run"},
            {"source", source},
            {"client", ""},
            {"project", ""},
            {"date", ""},
            {"camera", ""},
            {"card", "A001"},
            {"destinations", destinations}}}};
}

// A relative path would be looked up in the working folder, whatever the program's working
// folder happens to be: every command that takes a path refuses one before it does anything.
TEST(Commands, ARelativePathIsRefusedWhereverAPathIsTaken) {
  kivo::testing::TempDir data;
  kivo::testing::ScopedEnv local{"LOCALAPPDATA", data.path().string()};
  kivo::testing::ScopedEnv home{"HOME", data.path().string()};
  WorkingFolder work;
  const std::string relative = "a relative path, expected an absolute path";
  const std::string empty = "an empty path, expected an absolute path";
  struct Case {
    const char* name;
    const char* key;
    std::string args;
    std::string reason;
  };
  const Json none = Json::array();
  const std::vector<Case> cases = {
      {"hide_drive", "path", R"({"path": "rel", "label": "L"})", relative},
      {"remember_session", "destinations",
       R"({"destinations": ["/tmp", "dest"], "client": "", "project": ""})", relative},
      {"set_usual_destinations", "paths", R"({"paths": ["dest"]})", relative},
      {"remove_installers", "paths", R"({"paths": ["rel/kivo_1.0-setup.exe"]})", relative},
      {"card_status", "path", R"({"path": "rel", "destinations": []})", relative},
      {"card_status", "destinations", R"({"path": "/tmp", "destinations": ["dest"]})", relative},
      {"card_status", "path", R"({"path": "", "destinations": []})", empty},
      {"card_status_more", "destinations", R"({"path": "/tmp", "destinations": ["dest"]})",
       relative},
      {"detect_camera", "path", R"({"path": "rel"})", relative},
      {"suggest_card", "path", R"({"path": "./rel"})", relative},
      {"card_fingerprint", "path", R"({"path": "."})", relative},
      {"card_fingerprint", "path", R"({"path": " /tmp"})", relative},
      {"card_fingerprint", "path", R"({"path": "~/rel"})", relative},
      {"find_resumable", "source", R"({"source": "rel", "destinations": []})", relative},
      {"find_resumable", "destinations", R"({"source": "/tmp", "destinations": ["dest"]})",
       relative},
      {"clips_eligibility", "path", R"({"path": "rel", "contents": "media"})", relative},
      {"probe_card_log", "source", R"({"source": "rel"})", relative},
      {"blackbox_scan", "path", R"({"path": "rel"})", relative},
      {"fake_format_card", "path", R"({"path": "rel"})", relative},
      {"fake_format_card_no_backup", "path", R"({"path": "rel", "clips": 1, "bytes": 1})",
       relative},
      {"reverse_fake_format", "handle", R"({"handle": "rel"})", relative},
      {"eject_drive", "path", R"({"path": "rel"})", relative},
      {"source_sizes", "paths", R"({"paths": ["/tmp", "rel"]})", relative},
      {"dest_presence", "paths", R"({"paths": ["dest/"]})", relative},
      {"destination_info", "paths", R"({"paths": ["../dest"]})", relative},
      {"open_report", "path", R"({"path": "rel/offload-report-20240501-100000.html"})", relative},
      {"report_pdf_path", "path", R"({"path": "rel/offload-report-20240501-100000.html"})",
       relative},
      {"check_archive", "path", R"({"path": "rel"})", relative},
      {"reveal_folder", "path", R"({"path": "rel"})", relative},
      {"pick_folder", "start", R"({"start": "rel"})", relative},
      {"run_offload", "req", offload_req("rel", {"/tmp/kivo-no-dest"}).dump(), relative},
      {"run_offload", "req", offload_req("/tmp", {"/tmp/kivo-no-dest", "dest"}).dump(), relative},
      {"run_offload", "req", offload_req("/tmp", {""}).dump(), empty},
      {"write_session_report", "session", session_args({"rel"}, "", "/tmp", {"/tmp"}), relative},
      {"write_session_report", "session", session_args(none, "rel", "/tmp", {"/tmp"}), relative},
      {"write_session_report", "session", session_args(none, "", "dest", {"/tmp"}), relative},
      {"write_session_report", "session", session_args(none, "", "/tmp", {"", "rel"}), relative},
  };
  for (const Case& c : cases) {
    expect_refused(c.name, c.args,
                   std::string("invalid args `") + c.key + "` for command `" + c.name +
                       "`: invalid value: " + c.reason);
  }
  work.expect_untouched();

  // Where the page sends nothing, or a blank text, for a folder it has not got, that stays
  // accepted: no start folder, a card without a folder on a destination.
  for (const char* args : {R"({"start": ""})", R"({"start": null})", "{}"}) {
    Sent s = call("pick_folder", args);
    ASSERT_TRUE(s.answer);
    EXPECT_EQ(s.answer->payload, "null") << args;
  }
  Sent s = call("write_session_report", session_args({""}, "", "/tmp", {"", " "}));
  ASSERT_TRUE(s.answer);
  EXPECT_EQ(plain_text(s.answer->payload),
            "D: nothing of this run was copied there, so it holds no report");
  work.expect_untouched();
}

// Each path of a probe or a walk gets a thread and each destination of a run a writer and a
// reader per file: a list past any real request is refused before any of that starts.
TEST(Commands, ListsPastAnyRealRequestAreRefusedBeforeAnyWork) {
  auto paths = [](std::size_t n) {
    Json list = Json::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back("/nowhere/kivo-" + std::to_string(i));
    return list;
  };
  auto blanks = [](std::size_t n) { return Json(std::vector<std::string>(n, "")); };
  auto report = [&](std::size_t cards, std::size_t dests, std::size_t notes, const Json& card_dirs,
                    const Json& session_dirs) {
    Json card = {{"name", "A001"},
                 {"camera", ""},
                 {"files", 0},
                 {"bytes", 0},
                 {"verified_copies", 0},
                 {"dest_count", 0},
                 {"card_dirs", card_dirs}};
    Json dest = {{"label", "D"},
                 {"path", "/nowhere"},
                 {"status", "failed"},
                 {"independence", ""},
                 {"session_dirs", session_dirs}};
    return Json{{"session",
                 {{"client", ""},
                  {"project", ""},
                  {"date", ""},
                  {"verdict", "failed"},
                  {"cards", Json(std::vector<Json>(cards, card))},
                  {"destinations", Json(std::vector<Json>(dests, dest))},
                  {"notes", Json(std::vector<std::string>(notes, "n"))}}}}
        .dump();
  };
  struct Case {
    const char* name;
    const char* key;
    std::function<std::string(std::size_t)> args;  // with a list of n
    std::size_t bound;
  };
  const std::vector<Case> cases = {
      {"card_status", "destinations",
       [&](std::size_t n) {
         return Json{{"path", "/nowhere"}, {"destinations", paths(n)}}.dump();
       },
       kCardDestinations},
      {"card_status_more", "destinations",
       [&](std::size_t n) {
         return Json{{"path", "/nowhere"}, {"destinations", paths(n)}}.dump();
       },
       kCardDestinations},
      {"find_resumable", "destinations",
       [&](std::size_t n) {
         return Json{{"source", "/nowhere"}, {"destinations", paths(n)}}.dump();
       },
       kCardDestinations},
      {"run_offload", "req",
       [&](std::size_t n) { return offload_req("/nowhere", paths(n)).dump(); }, kCardDestinations},
      {"source_sizes", "paths",
       [&](std::size_t n) {
         return Json{{"paths", paths(n)}}.dump();
       },
       kSessionItems},
      {"dest_presence", "paths",
       [&](std::size_t n) {
         return Json{{"paths", paths(n)}}.dump();
       },
       kSessionItems},
      {"destination_info", "paths",
       [&](std::size_t n) {
         return Json{{"paths", paths(n)}}.dump();
       },
       kSessionItems},
      {"write_session_report", "session",
       [&](std::size_t n) { return report(n, 1, 0, Json::array(), Json::array()); }, kSessionItems},
      {"write_session_report", "session",
       [&](std::size_t n) { return report(1, n, 0, Json::array(), Json::array()); }, kSessionItems},
      {"write_session_report", "session",
       [&](std::size_t n) { return report(1, 1, 0, blanks(n), Json::array()); }, kSessionItems},
      {"write_session_report", "session",
       [&](std::size_t n) { return report(1, 1, 0, Json::array(), blanks(n)); }, kSessionItems},
      {"write_session_report", "session",
       [&](std::size_t n) { return report(1, 1, n, Json::array(), Json::array()); }, kReportNotes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.bound));
    expect_refused(c.name, c.args(c.bound + 1),
                   std::string("invalid args `") + c.key + "` for command `" + c.name +
                       "`: invalid length " + std::to_string(c.bound + 1) +
                       ", expected a sequence of at most " + std::to_string(c.bound) + " elements");
    // At the bound the arguments are read (the work, a thread per path, is left out).
    auto read = read_args(c.name, find_command(c.name)->args, Json::parse(c.args(c.bound)));
    EXPECT_TRUE(read) << read.error().text;
  }
}

TEST(Commands, AcceptedArgumentsReachTheCommand) {
  // Each call's arguments are all well-formed: what comes back is the command's own answer.
  struct Case {
    const char* name;
    const char* args;
  };
  // Every command of the table has its body.
  for (const Command& c : commands()) EXPECT_TRUE(c.body) << c.name;
  const Case built[] = {
      {"offload_history", "{}"},
      {"offload_history", R"({"limit": null})"},
      {"offload_history", R"({"limit": 18446744073709551615})"},
      {"save_custom_layout", R"({"name": "", "pattern": "p"})"},
      {"fit_window_height", R"({"contentPx": 100000})"},
      {"fit_window_height", R"({"contentPx": 812.5})"},
      {"render_layout", R"({"pattern": "{card}", "fields": ["c", "p"]})"},
  };
  for (const Case& c : built) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    Sent s = call(c.name, c.args);
    ASSERT_TRUE(s.answer);
    EXPECT_FALSE(s.answer->payload.starts_with("invalid args")) << s.answer->payload;
    EXPECT_FALSE(s.answer->payload.ends_with("is not available yet")) << s.answer->payload;
  }
}

TEST(Commands, AFailedDrivePollAnswersItsFailure) {
  // An empty list would tell the page that nothing is plugged in, and it would drop every card.
  const Command* drives = find_command("drives");
  ASSERT_NE(drives, nullptr);
  EXPECT_EQ(drives->answer, AnswerKind::kResult);
  auto reply = std::make_shared<TestReply>();
  run_long_command(reply, drives->answer, nullptr, []() -> Result<OrderedJson> {
    throw std::runtime_error("the mount table went away");
  });
  auto answer = reply->wait();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_THAT(answer->payload, ::testing::HasSubstr("the mount table went away"));
}

TEST(Commands, OptionalArgumentsOfTheCardCommands) {
  // A missing or null "contents" takes each command's own default.
  for (const char* args :
       {R"({"path": "/no/card"})", R"({"path": "/no/card", "contents": null})"}) {
    Sent s = call("clips_eligibility", args);
    ASSERT_TRUE(s.answer);
    EXPECT_EQ(s.answer->payload, R"({"offered":true,"reason":""})");
  }
  Sent s = call("probe_card_log", R"({"source": "/no/card"})");
  ASSERT_TRUE(s.answer);
  EXPECT_EQ(s.answer->payload, "null");
  s = call("reveal_folder", R"({"path": "/no/such/folder"})");
  EXPECT_FALSE(s.answer->ok);
  EXPECT_EQ(s.answer->payload, "folder not found");
  s = call("dest_presence", R"({"paths": []})");
  EXPECT_EQ(s.answer->payload, "[]");
  s = call("source_sizes", R"({"paths": ["/no/such/folder"]})");
  EXPECT_EQ(s.answer->payload, "[0]");
}

TEST(Commands, AnswersOfTheCommandsAlreadyHere) {
  Sent s = call("has_full_disk_access", "{}");
  ASSERT_TRUE(s.answer);
  EXPECT_TRUE(s.answer->ok);
  EXPECT_EQ(s.answer->payload, "true");

  s = call("open_privacy_settings", "{}");
  EXPECT_FALSE(s.answer->ok);
  EXPECT_EQ(s.answer->payload, "only available on macOS");

  // Extra keys are ignored.
  s = call("machine_name", R"({"x": 1})");
  EXPECT_TRUE(s.answer->ok);
  EXPECT_EQ(s.answer->payload, dump(Json(computer_name())));

  // An argument object that is not an object has no keys.
  s = call("cancel_card", "[]");
  EXPECT_FALSE(s.answer->ok);
  EXPECT_EQ(s.answer->payload,
            "invalid args `token` for command `cancel_card`: command cancel_card missing "
            "required key token");
}

#ifdef KIVO_TEST_HOOKS
// Tests that talk to a loopback stub: only where the seam exists.
TEST(Commands, OnlineCommandsNeverLeaveTheMachine) {
  // No stub is set: the maker's site is a closed port on 127.0.0.1.
  Sent s = call("send_feedback",
                R"({"rating": 255, "message": "m", "name": "", "company": "", "email": "",
                    "publish": false, "source": "s"})");
  ASSERT_TRUE(s.answer);
  EXPECT_FALSE(s.answer->ok);
  EXPECT_NE(s.answer->payload.find("127.0.0.1"), std::string::npos) << s.answer->payload;

  // A push alert answers null unless asked to check; then it names the failure.
  s = call("send_push", R"({"topic": " t ", "title": "x", "body": "y"})");
  EXPECT_EQ(s.answer->payload, "null");
  s = call("send_push", R"({"topic": "t", "title": "x", "body": "y", "check": null})");
  EXPECT_EQ(s.answer->payload, "null");
  s = call("send_push", R"({"topic": "t", "title": "x", "body": "y", "check": true})");
  EXPECT_FALSE(s.answer->ok);
  EXPECT_NE(s.answer->payload.find("127.0.0.1"), std::string::npos) << s.answer->payload;
  s = call("send_push", R"({"topic": "  ", "title": "x", "body": "y", "check": true})");
  EXPECT_FALSE(s.answer->ok);
  s = call("send_push", R"({"topic": "t", "title": "x", "body": "y", "check": "yes"})");
  EXPECT_EQ(plain_text(s.answer->payload),
            "invalid args `check` for command `send_push`: invalid type: string \"yes\", "
            "expected a boolean");
}

#endif  // KIVO_TEST_HOOKS

// A token is at most 255 bytes wherever a command takes one: the registries keep the tokens of
// runs that just ended and of cancels that came first.
TEST(Commands, RunTokensPastAnyRealOneAreRefused) {
  const std::string longest(kTokenBytes, 't'), past = longest + "t";
  auto req = [](const std::string& token) {
    return Json{{"req", Json::array({token, "/tmp", "", "", "", "", "A001", Json::array(), false,
                                     "", "{card"})}}
        .dump();
  };
  struct Case {
    const char* name;
    const char* key;
    std::string args;
  };
  const Case cases[] = {
      {"cancel_card", "token", Json{{"token", past}}.dump()},
      {"pause_card", "token", Json{{"token", past}}.dump()},
      {"resume_card", "token", Json{{"token", past}}.dump()},
      {"run_offload", "req", req(past)},
  };
  const std::size_t remembered = run_registry().remembered_tokens();
  for (const Case& c : cases) {
    expect_refused(c.name, c.args,
                   argument_error(c.name, c.key,
                                  "invalid length 256, expected a string of at most 255 bytes"));
  }
  EXPECT_EQ(run_registry().remembered_tokens(), remembered);
  EXPECT_EQ(call("pause_card", Json{{"token", longest}}.dump()).answer->payload, "false");
  expect_refused("run_offload", req(longest),
                 "the folder layout cannot be used: unclosed '{' in '{card'");
}

TEST(Commands, RunControlReachesTheRegistry) {
  auto a = run_registry().register_run({"cmd-run-a", "/card", {}});
  auto b = run_registry().register_run({"cmd-run-b", "/card2", {}});
  ASSERT_TRUE(a && b);
  auto stop = a->stop, pause = a->pause, other = b->stop;

  EXPECT_EQ(call("pause_card", R"({"token": "cmd-run-a"})").answer->payload, "true");
  EXPECT_TRUE(pause->load());
  EXPECT_EQ(call("pause_card", R"({"token": "cmd-run-a"})").answer->payload, "true");
  EXPECT_EQ(call("resume_card", R"({"token": "cmd-run-a"})").answer->payload, "true");
  EXPECT_FALSE(pause->load());
  EXPECT_EQ(call("pause_card", R"({"token": "no-such-run"})").answer->payload, "false");

  EXPECT_EQ(call("cancel_card", R"({"token": "cmd-run-a"})").answer->payload, "null");
  EXPECT_TRUE(stop->load());
  EXPECT_FALSE(other->load());
  EXPECT_EQ(call("cancel_offload", "{}").answer->payload, "null");
  EXPECT_TRUE(other->load());

  run_registry().unregister_run("cmd-run-a");
  run_registry().unregister_run("cmd-run-b");
  EXPECT_EQ(call("resume_card", R"({"token": "cmd-run-a"})").answer->payload, "false");

  archive_stop().store(false);
  EXPECT_EQ(call("cancel_archive_check", "{}").answer->payload, "null");
  EXPECT_TRUE(archive_stop().load());
  archive_stop().store(false);
}

}  // namespace
}  // namespace kivo::main

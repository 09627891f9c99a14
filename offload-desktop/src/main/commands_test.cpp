#include "main/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "main/computer_name.h"
#include "main/run_registry.h"
#include "main/test_reply.h"

namespace kivo::main {
namespace {

struct Sent {
  bool handled;
  std::optional<TestReply::Answer> answer;
};

Sent call(const std::string& name, const std::string& args_json) {
  auto reply = std::make_shared<TestReply>();
  Call c{name, Json::parse(args_json), "main", nullptr, reply};
  bool handled = invoke_handler(std::move(c));
  if (!handled) return {false, std::nullopt};
  return {true, reply->wait()};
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
  EXPECT_EQ(not_found_text("Drives"), "Command Drives not found");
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sent s = call(c.name, c.args);
    ASSERT_TRUE(s.handled);
    ASSERT_TRUE(s.answer);
    EXPECT_FALSE(s.answer->ok);
    EXPECT_EQ(s.answer->payload, c.error);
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
  EXPECT_EQ(s.answer->payload,
            "invalid args `check` for command `send_push`: invalid type: string \"yes\", "
            "expected a boolean");
}

#endif  // KIVO_TEST_HOOKS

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

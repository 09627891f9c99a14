/*
 * Calls the commands by name with JSON arguments, then compares the answer with the expected
 * payload and reads the settings file back from disk to see what was saved. Tests that need
 * earlier contents write them with seed, which bypasses the commands and so also their argument
 * limits. Apart from plain values, the tests cover bounded lists, files that are damaged or cannot
 * be read, a missing data folder and two threads changing the same list. Several tests delete the
 * file or check that it is absent, because its presence is the proof that a call saved something.
 */
#include "main/settings_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "main/call_test_support.h"
#include "main/hide_key.h"
#include "settings/settings_file.h"
#include "testing/command.h"
#include "testing/env.h"
#include "testing/permissions.h"
#include "testing/temp_dir.h"
#include "volume/volume_info.h"

namespace kivo::main {
namespace {

namespace fs = std::filesystem;
using kivo::testing::read_file;
using kivo::testing::ScopedEnv;
using kivo::testing::write_file;
using ::testing::ElementsAre;

// Adds a way to read the file and a way to fill it to the data folder fixture, whose `file` is the
// settings path and whose `tmp` is a scratch folder.
class SettingsCommands : public DataFolderTest {
 protected:
  // Parses the file afresh on each call, so a check sees what reached the disk. The file must
  // exist and hold whole JSON.
  OrderedJson stored() { return OrderedJson::parse(read_file(file)); }
  // Writes a complete record made of the defaults plus the edits of `f`, so whatever an earlier
  // step stored is replaced. A failed assertion here leaves only seed, not the test that called
  // it.
  void seed(const std::function<void(settings::Settings&)>& f) {
    settings::Settings s = settings::default_settings();
    f(s);
    ASSERT_TRUE(settings::save_settings(s));
  }
};

// Keeps the order in which the object lists its keys, so comparing two results checks the order as
// well as the names.
std::vector<std::string> keys_of(const OrderedJson& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

TEST_F(SettingsCommands, EachSetterStoresItsNormalisedValue) {
  // `key` names the field to look at after the call, and `stored` is compared as parsed JSON,
  // while `answer` must match the payload text exactly.
  struct Case {
    const char* command;
    const char* args;
    const char* key;
    const char* stored;  // JSON
    const char* answer = "null";
  };
  // Near misses stand beside the accepted spellings to pin down which commands trim or fold case:
  // " LETTER " falls back to "a4", but " Clips " is taken as "media". Some rows look at the second
  // field a command sets, such as `auto_queue` after a queue mode or `updates_asked` after an
  // email.
  const Case cases[] = {
      {"set_theme", R"({"theme": "dark"})", "theme", R"("dark")"},
      {"set_theme", R"({"theme": "light"})", "theme", R"("light")"},
      {"set_theme", R"({"theme": "Dark"})", "theme", R"("system")"},
      {"set_theme", R"({"theme": " dark"})", "theme", R"("system")"},
      {"set_surface", R"({"surface": "matte"})", "surface", R"("matte")"},
      {"set_surface", R"({"surface": "Matte"})", "surface", R"("flat")"},
      {"set_queue_mode", R"({"mode": "wait"})", "queue_mode", R"("wait")"},
      {"set_queue_mode", R"({"mode": "after"})", "auto_queue", "false"},
      {"set_queue_mode", R"({"mode": " after"})", "queue_mode", R"("join")"},
      {"set_queue_mode", R"({"mode": ""})", "auto_queue", "true"},
      {"set_queue_mode", R"({"mode": "Wait"})", "queue_mode", R"("join")"},
      {"set_card_contents", R"({"contents": " Clips "})", "card_contents", R"("media")"},
      {"set_card_contents", R"({"contents": "MEDIA"})", "card_contents", R"("media")"},
      {"set_card_contents", R"({"contents": "clip"})", "card_contents", R"("full")"},
      {"set_card_contents", R"({"contents": "media"})", "card_contents", R"("media")"},
      {"set_card_contents", R"({"contents": ""})", "card_contents", R"("full")"},
      {"set_report_paper", R"({"paper": "letter"})", "report_paper", R"("letter")"},
      {"set_report_paper", R"({"paper": " LETTER "})", "report_paper", R"("a4")"},
      {"set_report_paper", R"({"paper": "Letter"})", "report_paper", R"("a4")"},
      {"set_date_format", R"({"format": "yymmdd"})", "date_format", R"("yymmdd")"},
      {"set_date_format", R"({"format": "ddmmyyyy"})", "date_format", R"("ddmmyyyy")"},
      {"set_date_format", R"({"format": "YYYYMMDD"})", "date_format", R"("")"},
      {"set_cards_at_a_time", R"({"mode": "one"})", "cards_at_a_time", R"("one")"},
      {"set_cards_at_a_time", R"({"mode": "ONE"})", "cards_at_a_time", R"("all")"},
      {"set_cards_at_a_time", R"({"mode": "one "})", "cards_at_a_time", R"("all")"},
      {"set_cards_at_a_time", R"({"mode": ""})", "cards_at_a_time", R"("all")"},
      {"save_ntfy_topic", "{\"topic\": \"  kivo-alerts \\n\"}", "ntfy_topic", R"("kivo-alerts")"},
      {"save_ntfy_topic", R"({"topic": "my topic"})", "ntfy_topic", R"("my topic")"},
      {"save_ntfy_topic", "{\"topic\": \" \\u3000\\t\"}", "ntfy_topic", R"("")"},
      {"set_updates_email", R"({"email": ""})", "updates_asked", "true"},
      {"set_updates_email", R"({"email": " a@b "})", "updates_email", R"(" a@b ")"},
      {"set_updates_asked", R"({"asked": true})", "updates_asked", "true"},
      {"set_setup_done", R"({"done": true})", "setup_done", "true"},
      {"set_fake_format", R"({"enabled": true})", "fake_format", "true"},
      {"set_wrap_single_copy", R"({"enabled": true})", "wrap_single_copy", "true"},
      {"set_card_log", R"({"enabled": true})", "card_log", "true"},
      {"set_card_log", R"({"enabled": false})", "card_log", "false"},
      {"set_hidden_layouts", R"({"names": ["simple", "Full", "custom:Mine", "full", "simple"]})",
       "hidden_layouts", R"(["full","simple"])", R"(["full","simple"])"},
      {"set_hidden_layouts", R"({"names": ["simple", "noclient", "full"]})", "hidden_layouts",
       R"(["full","noclient","simple"])", R"(["full","noclient","simple"])"},
      {"set_hidden_layouts", R"({"names": []})", "hidden_layouts", "[]", "[]"},
      {"set_usual_destinations", R"({"paths": ["  /media/a  ", "", "/media/a", "/media/b"]})",
       "usual_destinations", R"(["/media/a","/media/b"])", R"(["/media/a","/media/b"])"},
      {"set_usual_destinations", R"({"paths": []})", "usual_destinations", "[]", "[]"},
      {"mark_features_seen", R"({"ids": ["a", "a", "b"]})", "seen_features", R"(["a","b"])"},
      {"mark_features_seen", R"({"ids": [""]})", "seen_features", R"([""])"},
      {"set_layout_preset", R"({"preset": "simple"})", "layout_preset", R"("simple")"},
      {"set_layout_preset", R"({"preset": "banana"})", "layout_preset", R"("full")"},
      {"set_layout_preset", R"({"preset": "Full"})", "layout_preset", R"("full")"},
  };
  // The keys of a default record serve as the reference for every file written below.
  const std::vector<std::string> all_keys = keys_of(settings::settings_to_json({}));
  // Pins the number of fields, so adding or removing one fails here until the count is changed on
  // purpose.
  ASSERT_EQ(all_keys.size(), 35u);
  // Every file written is kept for one run of Python's own JSON reader at the end.
  std::string files;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    // Without this a case could pass on a value left by the one before it, as with two rows in a
    // row that both expect "full".
    fs::remove(file);
    TestReply::Answer a = call_command(c.command, c.args);
    // Stops the test at a refusal, since stored() would then have no file to parse.
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_EQ(a.payload, c.answer);
    OrderedJson s = stored();
    EXPECT_EQ(s[c.key], OrderedJson::parse(c.stored));
    // A setter of one field must still write the whole record, with the keys in the same order.
    EXPECT_EQ(keys_of(s), all_keys);
    // The next case deletes the settings file, so each result is copied under its own number for
    // the check at the end.
    fs::path copy = tmp / ("written-" + std::to_string(n++) + ".json");
    fs::copy_file(file, copy);
    files += " " + kivo::testing::shell_quote(copy.string());
  }
  // A file that Python cannot parse raises an exception, which ends the script with a non-zero
  // exit code. The check uses a second parser because the one used above might accept its own
  // mistakes.
  auto checked = kivo::testing::run_command(
      "python3 -c 'import json, sys\nfor f in sys.argv[1:]: json.load(open(f, "
      "encoding=\"utf-8\"))'" +
      files);
  EXPECT_EQ(checked.exit_code, 0) << checked.output;
}

// The steps share one file and build on each other, so their order matters: the count of 7 is
// copied by the rating before it is raised to 8.
TEST_F(SettingsCommands, CountsAndLists) {
  seed([](settings::Settings& s) {
    s.clients = {"A", "B"};
    s.projects = {"P"};
    s.verified_offloads = 7;
    // Two entries share a key here, which hide_drive would not produce itself, so that the removal
    // further down has more than one match.
    s.hidden_drives = {{"vol:1", "One"}, {"path:/x", "X"}, {"vol:1", "Again"}};
  });
  // Rating copies the count of verified offloads, whichever way the operator answered.
  EXPECT_EQ(call_command("set_rated", R"({"rated": false})").payload, "null");
  EXPECT_EQ(stored()["rate_asked_at"], 7);
  EXPECT_EQ(stored()["rated"], false);

  // Two clients and one project make 3. The second call finds both lists empty and answers 0,
  // which is still a success.
  EXPECT_EQ(call_command("clear_history", "{}").payload, "3");
  EXPECT_EQ(stored()["clients"], OrderedJson::array());
  EXPECT_EQ(call_command("clear_history", "{}").payload, "0");

  EXPECT_EQ(call_command("note_verified_offload", "{}").payload, "8");

  // Every entry with the key goes; an unknown key still saves.
  EXPECT_EQ(call_command("unhide_drive", R"({"key": "vol:1"})").payload, "null");
  EXPECT_EQ(dump(stored()["hidden_drives"]), R"([{"key":"path:/x","label":"X"}])");
  // With the file gone, its return after the next call proves that a removal without a match saves
  // too.
  fs::remove(file);
  EXPECT_EQ(call_command("unhide_drive", R"({"key": "vol:2"})").payload, "null");
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(SettingsCommands, VerifiedOffloadsStopAtTheLargestCount) {
  seed([](settings::Settings& s) { s.verified_offloads = UINT64_MAX; });
  // The answer is the unchanged maximum in full digits, so this also catches a count that loses
  // precision on its way through JSON.
  EXPECT_EQ(call_command("note_verified_offload", "{}").payload, "18446744073709551615");
  EXPECT_EQ(stored()["verified_offloads"], UINT64_MAX);
}

TEST_F(SettingsCommands, RememberSession) {
  seed([](settings::Settings& s) { s.clients = {"Old"}; });
  // The blank client and the padded project show how names are cleaned, while the destinations
  // must come through untouched.
  auto a = call_command("remember_session",
                        R"({"destinations": ["/b", "", "/b"], "client": "  ", "project": " P1 "})");
  EXPECT_EQ(a.payload, "null");
  OrderedJson s = stored();
  EXPECT_EQ(dump(s["destinations"]), R"(["/b","","/b"])");
  // A client of blanks only adds nothing, so the seeded name stays alone.
  EXPECT_EQ(dump(s["clients"]), R"(["Old"])");
  EXPECT_EQ(dump(s["projects"]), R"(["P1"])");
  call_command("remember_session", R"({"destinations": [], "client": "Old2", "project": "P1"})");
  // The newest name goes to the front, and the project sent a second time is not listed twice.
  EXPECT_EQ(dump(stored()["clients"]), R"(["Old2","Old"])");
  EXPECT_EQ(dump(stored()["projects"]), R"(["P1"])");
}

TEST_F(SettingsCommands, HideDriveKeepsTheFirstLabel) {
  // tmpfs has no volume serial: the key is the path as sent.
  const std::string shm = "/dev/shm/kivo-hide-test/";
  // The trailing slash belongs to the key, so the same folder sent without it would give a
  // different one.
  EXPECT_EQ(hide_key(shm), "path:" + shm);
  EXPECT_EQ(call_command("hide_drive", R"({"path": ")" + shm + R"(", "label": "Card"})").payload,
            "null");
  // The key is already hidden, so the call succeeds without adding an entry or changing the label.
  EXPECT_EQ(call_command("hide_drive", R"({"path": ")" + shm + R"(", "label": "Other"})").payload,
            "null");
  EXPECT_EQ(dump(stored()["hidden_drives"]),
            R"([{"key":"path:/dev/shm/kivo-hide-test/","label":"Card"}])");
  // A volume with a serial gives "vol:" and the serial in lower-case hex without leading zeros.
  if (auto serial = volume::volume_serial(tmp.path())) {
    std::string key = hide_key(tmp.path().string());
    // Allows one to eight hex digits without a leading zero, with a lone 0 as the exception.
    EXPECT_TRUE(std::regex_match(key, std::regex("vol:[1-9a-f][0-9a-f]{0,7}|vol:0"))) << key;
    // Skips the four characters of "vol:" and reads the rest as base 16, which must give back the
    // serial itself.
    EXPECT_EQ(std::stoul(key.substr(4), nullptr, 16), *serial);
  }
}

// Lists and texts far past any real use are refused before the file is read, and the lists the
// settings keep stay bounded, so the file stays small.
TEST_F(SettingsCommands, ListsAndTextsPastAnyRealUseAreRefused) {
  std::vector<std::string> many;
  for (int i = 0; i < 10000; ++i) many.push_back("/media/d" + std::to_string(i));
  // 64 << 10 is 65536 bytes, the length quoted in the messages below and above both text limits,
  // 255 and 4096.
  const std::string huge(64 << 10, 'x');
  struct Case {
    const char* name;
    std::string args;
    std::string error;
  };
  // The limits differ by argument: 256 names, 64 paths, 255 bytes for an id and 4096 for a label
  // or an email. One text that is too long refuses the whole list, even beside a short one.
  const Case cases[] = {
      {"mark_features_seen", Json{{"ids", many}}.dump(),
       "invalid args `ids` for command `mark_features_seen`: invalid length 10000, expected a "
       "sequence of at most 256 elements"},
      {"set_usual_destinations", Json{{"paths", many}}.dump(),
       "invalid args `paths` for command `set_usual_destinations`: invalid length 10000, "
       "expected a sequence of at most 64 elements"},
      {"mark_installers_offered", Json{{"names", many}}.dump(),
       "invalid args `names` for command `mark_installers_offered`: invalid length 10000, "
       "expected a sequence of at most 256 elements"},
      {"mark_features_seen", Json{{"ids", {"contact-btn", huge}}}.dump(),
       "invalid args `ids` for command `mark_features_seen`: invalid length 65536, expected a "
       "string of at most 255 bytes"},
      {"hide_drive", Json{{"path", "/media/card"}, {"label", huge}}.dump(),
       "invalid args `label` for command `hide_drive`: invalid length 65536, expected a "
       "string of at most 4096 bytes"},
      {"set_updates_email", Json{{"email", huge}}.dump(),
       "invalid args `email` for command `set_updates_email`: invalid length 65536, expected "
       "a string of at most 4096 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = call_command(c.name, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload, c.error);
    // No case may leave a file behind, so one refused call cannot hide what another wrote.
    EXPECT_FALSE(fs::exists(file));
  }

  // Repeats are found with a set; the newest names are kept once the list is full.
  std::vector<std::string> ids;
  // Fills the list exactly to its bound with "f0" to "f255", so that nothing is dropped yet.
  for (int i = 0; i < 256; ++i) ids.push_back("f" + std::to_string(i));
  EXPECT_EQ(call_command("mark_features_seen", Json{{"ids", ids}}.dump()).payload, "null");
  // "f3" is already held and "new" counts once, which makes 257 entries. The oldest, "f0", has to
  // go, so "f1" is now in front and "f3" has not moved to the end.
  EXPECT_EQ(call_command("mark_features_seen", R"({"ids": ["f3", "new", "new"]})").payload, "null");
  auto seen = stored()["seen_features"];
  ASSERT_EQ(seen.size(), 256u);
  EXPECT_EQ(seen.front(), "f1");
  EXPECT_EQ(seen.back(), "new");
  // The order of first appearance is kept, and " /a " is trimmed before it is compared with "/a".
  EXPECT_EQ(
      call_command("set_usual_destinations", R"({"paths": ["/b", " /a ", "/b", "/a"]})").payload,
      R"(["/b","/a"])");
  // Seeds a full list directly, with "vol:0" as the oldest entry. Hiding one more drive must push
  // out that one and put the new label last.
  seed([](settings::Settings& s) {
    for (int i = 0; i < 256; ++i) s.hidden_drives.push_back({"vol:" + std::to_string(i), "D"});
  });
  EXPECT_EQ(
      call_command("hide_drive", R"({"path": "/dev/shm/kivo-hide-new", "label": "N"})").payload,
      "null");
  auto hidden = stored()["hidden_drives"];
  ASSERT_EQ(hidden.size(), 256u);
  EXPECT_EQ(hidden.front()["key"], "vol:1");
  EXPECT_EQ(hidden.back()["label"], "N");
}

// Nothing bounds what the reader takes: what was stored before the bounds still loads.
TEST_F(SettingsCommands, AFileAlreadyHoldingHugeEntriesStillLoadsAndChanges) {
  const std::string huge(64 << 10, 'x');
  // Both entries are longer than the commands would accept, so only seed can store them.
  seed([&](settings::Settings& s) {
    s.seen_features = {huge};
    s.hidden_drives = {{"path:/" + huge, huge}};
  });
  auto loaded = call_command("load_settings", "{}");
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(Json::parse(loaded.payload)["seen_features"][0], huge);
  // Changing the theme rewrites the whole record, so the long entry has to survive both the
  // reading and the saving.
  EXPECT_EQ(call_command("set_theme", R"({"theme": "dark"})").payload, "null");
  EXPECT_EQ(stored()["theme"], "dark");
  EXPECT_EQ(stored()["seen_features"][0], huge);
}

TEST_F(SettingsCommands, CollectNamesTrimsAndKeepsRepeats) {
  // The blank text disappears, both spellings of "/media/a" stay as two entries, and the wide
  // space U+3000 is trimmed like a tab.
  EXPECT_THAT(collect_names({" ", "/media/a  ", "/media/a", "\t/b\u3000"}),
              ElementsAre("/media/a", "/media/a", "/b"));
}

TEST_F(SettingsCommands, UnreadableFileRefusesEverySetterAndStaysAsItWas) {
  seed([](settings::Settings& s) { s.theme = "dark"; });
  // Has to be read before the permissions are taken away, as the last check compares against it.
  const std::string before = read_file(file);
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  // A process with root's capabilities could read the file despite mode 0, and the setters would
  // then succeed. Where those cannot be dropped, the test is skipped because it would prove
  // nothing.
  kivo::testing::PermissionsApply no_root;
  if (!no_root.ok()) GTEST_SKIP() << "cannot drop the capabilities that bypass permissions";
  // The arguments are all acceptable ones, so a refusal can come only from the file.
  const std::pair<const char*, const char*> setters[] = {
      {"set_rated", R"({"rated": true})"},
      {"set_theme", R"({"theme": "light"})"},
      {"set_surface", R"({"surface": "matte"})"},
      {"set_queue_mode", R"({"mode": "wait"})"},
      {"set_updates_asked", R"({"asked": true})"},
      {"set_setup_done", R"({"done": true})"},
      {"set_fake_format", R"({"enabled": true})"},
      {"set_card_contents", R"({"contents": "media"})"},
      {"clear_history", "{}"},
      {"set_updates_email", R"({"email": "a@b"})"},
      {"set_layout_preset", R"({"preset": "simple"})"},
      {"set_hidden_layouts", R"({"names": ["full"]})"},
      {"set_wrap_single_copy", R"({"enabled": true})"},
      {"save_ntfy_topic", R"({"topic": "t"})"},
      {"set_report_paper", R"({"paper": "letter"})"},
      {"set_date_format", R"({"format": "yymmdd"})"},
      {"unhide_drive", R"({"key": "k"})"},
      {"note_verified_offload", "{}"},
      {"set_card_log", R"({"enabled": true})"},
      {"hide_drive", R"({"path": "/dev/shm/x", "label": "x"})"},
      {"remember_session", R"({"destinations": [], "client": "c", "project": "p"})"},
      {"mark_features_seen", R"({"ids": ["x"]})"},
      {"set_cards_at_a_time", R"({"mode": "one"})"},
      {"set_usual_destinations", R"({"paths": ["/a"]})"},
      {"mark_installers_offered", R"({"names": ["kivo_1.0_x64-setup.exe"]})"},
      {"save_custom_layout", R"({"name": "Mine", "pattern": "{card}"})"},
      {"delete_custom_layout", R"({"name": "Mine"})"},
  };
  for (const auto& [command, args] : setters) {
    auto a = call_command(command, args);
    EXPECT_FALSE(a.ok) << command;
    EXPECT_EQ(a.payload, settings::kSettingsUnreadable) << command;
  }
  // The page still gets the defaults to show.
  EXPECT_EQ(OrderedJson::parse(call_command("load_settings", "{}").payload)["theme"], "system");
  // Gives the read permission back so that the contents can be compared.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  EXPECT_EQ(read_file(file), before);
}

TEST_F(SettingsCommands, DamagedFileIsKeptAsideAndTheChangeLandsOnTheDefaults) {
  // The JSON breaks off after a comma, so it can be read as text but not parsed.
  write_file(file, "{\"theme\": \"dark\", ");
  EXPECT_EQ(call_command("set_surface", R"({"surface": "matte"})").payload, "null");
  // Compares the whole record: the "dark" of the damaged file must not be carried over, and the
  // surface is the only field that differs from the defaults.
  EXPECT_EQ(stored(), [] {
    settings::Settings s;
    s.surface = "matte";
    return settings::settings_to_json(s);
  }());
  int backups = 0;
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    if (e.path().filename().string().starts_with("settings.corrupt-")) {
      ++backups;
      // The copy must hold the damaged text byte for byte, so nothing of it is lost when the new
      // file is written.
      EXPECT_EQ(read_file(e.path()), "{\"theme\": \"dark\", ");
    }
  }
  EXPECT_EQ(backups, 1);
}

TEST_F(SettingsCommands, WithoutDataFolderSettersRefuseAndLoadAnswersDefaults) {
  // With all three variables unset there is no place to derive a data folder from. The guards have
  // to stay alive for the whole test.
  ScopedEnv l("LOCALAPPDATA", std::nullopt), x("XDG_DATA_HOME", std::nullopt),
      h("HOME", std::nullopt);
  auto a = call_command("set_theme", R"({"theme": "dark"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, settings::kNoDataDir);
  EXPECT_EQ(call_command("load_settings", "{}").payload,
            dump(settings::settings_to_json(settings::default_settings())));
}

TEST_F(SettingsCommands, LoadSettingsAnswersTheRecordAndWritesNothing) {
  EXPECT_EQ(call_command("load_settings", "{}").payload,
            dump(settings::settings_to_json(settings::default_settings())));
  // Checks the parent folder too, as loading must not even create that. This has to come before
  // the seed, which writes the file.
  EXPECT_FALSE(fs::exists(file.parent_path()));
  seed([](settings::Settings& s) { s.ntfy_topic = "t"; });
  EXPECT_EQ(OrderedJson::parse(call_command("load_settings", "{}").payload)["ntfy_topic"], "t");
}

TEST_F(SettingsCommands, SettersOnTwoThreadsKeepEachOthersChanges) {
  constexpr int kRounds = 40;
  // The letter keeps the ids of the two threads apart, "a0" to "a39" and "b0" to "b39", so no id
  // is dropped as a repeat.
  auto mark = [](char who) {
    for (int i = 0; i < kRounds; ++i) {
      call_command("mark_features_seen",
                   std::string(R"({"ids": [")") + who + std::to_string(i) + R"("]})");
    }
  };
  std::thread a(mark, 'a'), b(mark, 'b');
  a.join();
  b.join();
  // Two times 40 ids make 80, well under the bound of 256, so a smaller number can only mean that
  // one thread saved over the other's change or that a call failed.
  EXPECT_EQ(stored()["seen_features"].size(), 2u * kRounds);
}

}  // namespace
}  // namespace kivo::main

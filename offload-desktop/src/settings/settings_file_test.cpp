/*
 * Runs the settings file functions against a real folder and checks both the record they return
 * and what they leave on disk. The fixture points LOCALAPPDATA at a temporary folder, so
 * read_settings, save_settings and update_settings find the file through settings_path, with no
 * path passed in. Most tests put a text in place, read or save, then compare the record, the line
 * on stderr and the folder's listing. The variable belongs to the whole process, so two of these
 * tests must not run in one process at the same time.
 */
#include "settings/settings_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <thread>

#include "settings/data_dir.h"
#include "testing/env.h"
#include "testing/temp_dir.h"

namespace kivo::settings {
namespace {

namespace fs = std::filesystem;
using kivo::testing::read_file;
using kivo::testing::ScopedEnv;
using kivo::testing::TempDir;
using kivo::testing::write_file;

// Members are built in the order they are declared: the variable and both paths need tmp_, and
// file_ needs dir_. Neither the folder nor the file exists when a test begins, so a first read
// meets a missing file.
class SettingsFile : public ::testing::Test {
 protected:
  TempDir tmp_;
  ScopedEnv local_{"LOCALAPPDATA", tmp_.path().string()};
  fs::path dir_ = tmp_ / "brenmo-offload";
  fs::path file_ = dir_ / "settings.json";

  // Lists every entry of the data folder, so a comparison with "settings.json" alone also shows
  // that no temporary file or backup stayed behind. The names are sorted because
  // directory_iterator gives them in no fixed order; a missing folder gives an empty list.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    if (!fs::exists(dir_)) return out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(SettingsFile, QueueModeFromFileOrFresh) {
  // With no file the record comes from default_settings, whose queue_mode is already filled, so
  // migrate leaves it alone.
  EXPECT_EQ(read_settings().settings.queue_mode, "after");
  struct Case {
    const char* text;
    const char* queue_mode;
  };
  // The parser leaves a missing queue_mode empty and migrate fills it from auto_queue: "{}" has
  // auto_queue true and becomes "join", false becomes "wait". A single blank is not empty and
  // stays as it is. The last text carries three byte order marks, which pass only because they are
  // stripped in a loop.
  const Case cases[] = {{"{}", "join"},
                        {R"({"auto_queue": false})", "wait"},
                        {R"({"queue_mode": " "})", " "},
                        {"\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF{\"auto_queue\": false}", "wait"}};
  for (const Case& c : cases) {
    write_file(file_, c.text);
    SettingsLoad load = read_settings();
    EXPECT_TRUE(load.may_save);
    EXPECT_EQ(load.settings.queue_mode, c.queue_mode) << c.text;
  }
  // None of the four texts counted as damaged, so nothing was moved aside.
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFile, UnparsableFileMovesAside) {
  // An empty file, a blank one and one with a wrong type all count as damaged, not as missing.
  for (const char* text : {"", " \n ", "{\"theme\": 1}"}) {
    // Without a fresh folder each round, a second backup within the same second would take a "-1"
    // name and the listing would hold two files.
    fs::remove_all(dir_);
    write_file(file_, text);
    ::testing::internal::CaptureStderr();
    SettingsLoad load = read_settings();
    std::string err = ::testing::internal::GetCapturedStderr();
    // Saving stays allowed because the damaged text now lives on under the backup name.
    EXPECT_TRUE(load.may_save);
    EXPECT_EQ(load.settings, default_settings());
    auto left = names();
    ASSERT_EQ(left.size(), 1u) << text;
    EXPECT_THAT(left[0], ::testing::MatchesRegex("settings\\.corrupt-[0-9]+\\.json"));
    EXPECT_EQ(read_file(dir_ / left[0]), text);
    EXPECT_EQ(err, "settings: " + file_.string() + " could not be read (" +
                       parse_settings(text).error().text + "); keeping a copy at " +
                       (dir_ / left[0]).string() + " and starting from defaults\n");
  }
}

// A damaged file met in the same second as an earlier one must not replace the earlier copy.
TEST_F(SettingsFile, BackupNeverReplacesAnEarlierBackup) {
  fs::create_directories(dir_);
  std::int64_t now = std::time(nullptr);
  std::vector<std::string> kept;
  // The backup name holds the second at which the read happens, which may be later than now.
  // Taking the names of three seconds keeps the test valid if the clock ticks before the read.
  for (std::int64_t secs = now; secs <= now + 2; ++secs) {
    std::string name = "settings.corrupt-" + std::to_string(secs) + ".json";
    write_file(dir_ / name, "earlier " + name);
    kept.push_back(name);
  }
  write_file(file_, "{broken");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(read_settings().may_save);
  std::string err = ::testing::internal::GetCapturedStderr();
  for (const std::string& name : kept) EXPECT_EQ(read_file(dir_ / name), "earlier " + name);
  auto left = names();
  ASSERT_EQ(left.size(), kept.size() + 1);
  auto added = std::find_if(left.begin(), left.end(), [&](const std::string& n) {
    return std::find(kept.begin(), kept.end(), n) == kept.end();
  });
  ASSERT_NE(added, left.end());
  // The plain name answers EEXIST, so the second try, with "-1", is the one that succeeds.
  EXPECT_THAT(*added, ::testing::MatchesRegex("settings\\.corrupt-[0-9]+-1\\.json"));
  EXPECT_EQ(read_file(dir_ / *added), "{broken");
  EXPECT_THAT(err, ::testing::HasSubstr("keeping a copy at " + (dir_ / *added).string() + " and"));
}

// When the damaged file cannot be moved aside, it stays and no save may replace it.
TEST_F(SettingsFile, DamagedFileThatCannotBeMovedAsideBlocksSaves) {
  fs::create_directories(dir_);
  std::int64_t now = std::time(nullptr);
  for (std::int64_t secs = now; secs <= now + 2; ++secs) {
    std::string stem = "settings.corrupt-" + std::to_string(secs);
    write_file(dir_ / (stem + ".json"), "taken");
    // read_locked makes 100 tries for a second: the plain name, then "-1" to "-99". These files
    // cover all of them, so the loop ends with nothing moved.
    for (int n = 1; n <= 100; ++n) {
      write_file(dir_ / (stem + "-" + std::to_string(n) + ".json"), "taken");
    }
  }
  write_file(file_, "{broken");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(read_settings().may_save);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(file_), "{broken");
  EXPECT_THAT(err, ::testing::HasSubstr("could not be moved aside"));
}

TEST_F(SettingsFile, UnreadableFileStaysAndBlocksSaves) {
  // The byte FF never occurs in UTF-8, so reading fails before any parsing. Such a file is not
  // moved aside, unlike one that was read but does not parse.
  std::string bad = "{\"theme\": \"dark\xFF\"}";
  write_file(file_, bad);
  ::testing::internal::CaptureStderr();
  SettingsLoad load = read_settings();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(load.may_save);
  EXPECT_EQ(load.settings.theme, "system");
  EXPECT_EQ(
      err, "settings: could not read " + file_.string() + ": stream did not contain valid UTF-8\n");
  ::testing::internal::CaptureStderr();
  bool called = false;
  // update_settings reads again, finds may_save false and returns before it calls the change.
  auto s = update_settings([&](Settings&) -> Status {
    called = true;
    return {};
  });
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, kSettingsUnreadable);
  EXPECT_FALSE(called);
  EXPECT_EQ(read_file(file_), bad);
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});

  // A folder in the file's place is another read failure, not a missing file.
  fs::remove(file_);
  // Opening succeeds or fails by platform, but reading a folder as a file gives error 21 (EISDIR)
  // on Linux.
  fs::create_directories(file_);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(read_settings().may_save);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("(os error 21)"));
}

TEST_F(SettingsFile, Migrations) {
  struct Case {
    const char* text;
    const char* card_contents;
    const char* layout_preset;
    std::vector<CustomLayout> layouts;
    // What custom_layout_name holds after the read: empty once the single layout has moved,
    // unchanged when there was nothing to move.
    const char* legacy_name;
  };
  // The value "clips" matches in any case but is not trimmed. A pattern without a name becomes
  // "Custom", and an entry of that name in any case, such as "CUSTOM", stops a second one from
  // being added. The preset is compared exactly, so "custom" turns into "custom:Custom" while
  // "Custom" stays. A blank pattern skips the whole move, so the name "Old" and the preset
  // survive.
  const Case cases[] = {
      {R"({"card_contents": "CLIPS"})", "media", "full", {}, ""},
      {R"({"card_contents": " clips"})", " clips", "full", {}, ""},
      {R"({"custom_layout_pattern": "  {client}/{card} ", "layout_preset": "custom"})",
       "full",
       "custom:Custom",
       {{"Custom", "{client}/{card}"}},
       ""},
      {R"({"custom_layout_pattern": "{card}", "custom_layout_name": " Mine ",
           "custom_layouts": [{"name": "CUSTOM", "pattern": "x"}], "layout_preset": "custom"})",
       "full",
       "custom:Mine",
       {{"CUSTOM", "x"}, {"Mine", "{card}"}},
       ""},
      {R"({"custom_layout_pattern": "{card}", "layout_preset": "custom",
           "custom_layouts": [{"name": "CUSTOM", "pattern": "x"}]})",
       "full",
       "custom:Custom",
       {{"CUSTOM", "x"}},
       ""},
      {R"({"custom_layout_pattern": "{card}", "layout_preset": "Custom"})",
       "full",
       "Custom",
       {{"Custom", "{card}"}},
       ""},
      {R"({"custom_layout_pattern": "  ", "custom_layout_name": "Old",
           "layout_preset": "custom"})",
       "full",
       "custom",
       {},
       "Old"},
  };
  for (const Case& c : cases) {
    write_file(file_, c.text);
    Settings s = read_settings().settings;
    EXPECT_EQ(s.card_contents, c.card_contents) << c.text;
    EXPECT_EQ(s.layout_preset, c.layout_preset) << c.text;
    EXPECT_EQ(s.custom_layouts, c.layouts) << c.text;
    EXPECT_EQ(s.custom_layout_name, c.legacy_name) << c.text;
    // In the blank pattern case the old pattern keeps its two blanks, so it is checked only where
    // the move took place.
    if (std::string(c.legacy_name).empty()) {
      EXPECT_EQ(s.custom_layout_pattern, "") << c.text;
    }
    // Reading never writes: the migrated record reaches the file only with a save.
    EXPECT_EQ(read_file(file_), c.text);
  }
}

TEST_F(SettingsFile, SaveCreatesTheFolderAndReadsBack) {
  Settings s;
  s.ntfy_topic = "alerts";
  s.updates_email = "a@b.c";
  s.clients = {"Acme"};
  ASSERT_TRUE(save_settings(s));
  // The temporary file must be gone too: it was renamed over the settings file.
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(read_file(file_), settings_json(s));
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Equal only because migrate finds nothing to change in this record; an empty queue_mode, for
  // one, would come back filled.
  EXPECT_EQ(read_settings().settings, s);

  ASSERT_TRUE(update_settings([](Settings& x) -> Status {
    x.verified_offloads += 1;
    return {};
  }));
  EXPECT_EQ(read_settings().settings.verified_offloads, 1u);
  // A change that fails saves nothing.
  auto refused = update_settings([](Settings& x) -> Status {
    x.theme = "dark";
    return fail(Error::other("no"));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "no");
  EXPECT_EQ(read_settings().settings.theme, "system");
}

TEST_F(SettingsFile, SaveFailuresLeaveTheOldFile) {
  ASSERT_TRUE(save_settings(default_settings()));
  std::string old = read_file(file_);
  // A folder where the temporary file goes: the write fails and the old file stays.
  fs::create_directories(dir_ / "settings.json.tmp");
  Settings s;
  s.theme = "dark";
  auto r = save_settings(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::kSystem);
  EXPECT_EQ(read_file(file_), old);
  // The folder goes so that a plain file can take its name; create_folders then fails and the save
  // returns before it takes the folder lock.
  fs::remove_all(dir_);
  // The data folder cannot be created under a file.
  write_file(dir_, "a file");
  auto blocked = save_settings(s);
  ASSERT_FALSE(blocked);
  EXPECT_THAT(blocked.error().text, ::testing::HasSubstr("(os error"));
}

TEST_F(SettingsFile, ConcurrentUpdatesLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // A failed ASSERT_TRUE returns from the innermost function only, here the thread's lambda, so
    // the other threads go on and the final count shows the loss.
    threads.emplace_back([] {
      for (int i = 0; i < 25; ++i) {
        ASSERT_TRUE(update_settings([](Settings& s) -> Status {
          s.verified_offloads += 1;
          return {};
        }));
      }
    });
  }
  for (auto& t : threads) t.join();
  // Four threads with 25 updates each make 100. The count holds because one lock spans read,
  // change and save; with separate locks two threads could read the same number and one addition
  // would be lost.
  EXPECT_EQ(read_settings().settings.verified_offloads, 100u);
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

// Stands outside the fixture, which would set LOCALAPPDATA again.
TEST(SettingsWithoutDataDir, FreshAndUnsavable) {
  ScopedEnv l("LOCALAPPDATA", std::nullopt), x("XDG_DATA_HOME", std::nullopt),
      h("HOME", std::nullopt);
  EXPECT_FALSE(data_dir());
  SettingsLoad load = read_settings();
  // No read failed, so may_save stays true; it does not promise that a save succeeds, and
  // save_settings itself reports the missing folder.
  EXPECT_TRUE(load.may_save);
  EXPECT_EQ(load.settings, default_settings());
  auto s = save_settings(load.settings);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, kNoDataDir);
}

}  // namespace
}  // namespace kivo::settings

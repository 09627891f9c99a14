/*
 * Runs the history functions on real files in a temporary folder and checks both the bytes on disk
 * and the entries read back. The line tests need no file. The fixture tests point LOCALAPPDATA at
 * a folder of their own, seed history.jsonl or leave it absent, then append, read or delete.
 * Entries are numbered, so the trim and limit tests can tell which lines were kept and not just
 * how many.
 */
#include "history/history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "testing/env.h"
#include "testing/temp_dir.h"

namespace kivo::history {
namespace {

namespace fs = std::filesystem;
using kivo::testing::read_file;
using kivo::testing::ScopedEnv;
using kivo::testing::TempDir;
using kivo::testing::write_file;

// The number goes into the card name alone, so entries made with different numbers compare
// unequal.
Entry entry(int n) {
  Entry e;
  e.at = "2024-05-01 10:20";
  e.card = "A" + std::to_string(n);
  e.camera = "FX3";
  e.source = "/media/u/CARD";
  e.safety = "verified";
  e.files = 12;
  e.bytes = 1u << 30;
  e.verified = 2;
  e.destinations = 2;
  e.folders = {"/mnt/a/A001", "/mnt/b/A001"};
  e.contents = "full";
  e.seconds = 95;
  return e;
}

// Text behind the last line end counts as a line of its own, so a file with a torn or unended tail
// shows one line more than it has line ends.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t nl; (nl = text.find('\n', at)) != text.npos; at = nl + 1) {
    out.push_back(text.substr(at, nl - at));
  }
  if (at < text.size()) out.push_back(text.substr(at));
  return out;
}

// Covers from up to from + count - 1, oldest first as in the file: many_lines(6, 1996) ends with
// entry 2001.
std::string many_lines(int from, int count) {
  std::string text;
  for (int i = from; i < from + count; ++i) text += entry_json(entry(i)) + "\n";
  return text;
}

class History : public ::testing::Test {
 protected:
  // Must stay the first member: local_ and file_ are built from it, and it is destroyed after
  // them.
  TempDir tmp_;
  ScopedEnv local_{"LOCALAPPDATA", tmp_.path().string()};
  fs::path file_ = tmp_ / "brenmo-offload" / "history.jsonl";
};

TEST(HistoryLine, CompactFormByteForByte) {
  Entry e = entry(1);
  e.source = "C:\\Cards\\\"A\"";
  // The control byte 0x1F has to come out as an escape, while the two UTF-8 bytes before it are
  // written as they are.
  e.camera = "caf\xC3\xA9\x1F";
  EXPECT_EQ(entry_json(e),
            "{\"at\":\"2024-05-01 10:20\",\"card\":\"A1\",\"camera\":\"caf\xC3\xA9\\u001f\","
            "\"source\":\"C:\\\\Cards\\\\\\\"A\\\"\",\"safety\":\"verified\",\"files\":12,"
            "\"bytes\":1073741824,\"verified\":2,\"destinations\":2,"
            "\"folders\":[\"/mnt/a/A001\",\"/mnt/b/A001\"],\"contents\":\"full\",\"seconds\":95}");
  EXPECT_EQ(parse_entry_line(entry_json(e)), e);
}

TEST(HistoryLine, ReadingRules) {
  const std::string base =
      R"("at":"x","card":"c","safety":"single","files":1,"bytes":2,"verified":1,)"
      R"("destinations":2)";
  // Older lines lack the later keys.
  auto old = parse_entry_line("  {" + base + "}\t");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->camera, "");
  EXPECT_EQ(old->source, "");
  EXPECT_TRUE(old->folders.empty());
  EXPECT_EQ(old->contents, "");
  EXPECT_EQ(old->seconds, 0u);
  // A key the entry does not know is no reason to refuse the line.
  EXPECT_TRUE(parse_entry_line("{" + base + ",\"other\":[null]}"));
  // A value the entry skips is skipped whatever it holds, a key twice included.
  auto later = parse_entry_line("{" + base + R"(,"later":{"a":1,"a":2}})");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->card, "c");

  // In order: nothing, blanks, two values on one line, an array, a missing required key, a known
  // key given twice, then values of the wrong kind or range, and last a byte-order mark. An
  // optional key may be absent but not null. 4294967296 is 2^32, one more than the 32-bit verified
  // count can hold.
  const std::string refused[] = {
      "",
      "   ",
      "{" + base + "} {}",
      "[\"x\",\"c\",\"\",\"\",\"single\",1,2,1,2]",
      R"({"at":"x","card":"c","safety":"single","files":1,"verified":1,"destinations":2})",
      "{" + base + ",\"card\":\"again\"}",
      "{" + base + ",\"seconds\":-1}",
      "{" + base + ",\"seconds\":1.5}",
      "{" + base + ",\"camera\":null}",
      "{" + base + ",\"folders\":[1]}",
      R"({"at":"x","card":"c","safety":"single","files":"1","bytes":2,"verified":1,)"
      R"("destinations":2})",
      R"({"at":"x","card":"c","safety":"single","files":1,"bytes":2,"verified":4294967296,)"
      R"("destinations":2})",
      "\xEF\xBB\xBF{" + base + "}",
  };
  for (const std::string& line : refused) EXPECT_FALSE(parse_entry_line(line)) << line;
}

TEST(HistoryStamp, MinuteInUtc) {
  // Checks the shape alone, as the value depends on the clock.
  EXPECT_THAT(utc_minute_stamp(),
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}"));
}

TEST_F(History, FirstAppendCreatesTheFolderAndOneLine) {
  EXPECT_TRUE(read_history(0).empty());
  append_history(entry(1));
  EXPECT_EQ(read_file(file_), entry_json(entry(1)) + "\n");
  append_history(entry(2));
  EXPECT_EQ(read_history(0), (std::vector<Entry>{entry(2), entry(1)}));
}

TEST_F(History, TrimKeepsTheNewest2000Lines) {
  write_file(file_, many_lines(1, 2000));
  // The append makes 2001 lines, one over the limit, so the trim drops entry 1 and nothing else.
  append_history(entry(2001));
  auto lines = lines_of(read_file(file_));
  ASSERT_EQ(lines.size(), 2000u);
  EXPECT_EQ(lines.front(), entry_json(entry(2)));
  EXPECT_EQ(lines.back(), entry_json(entry(2001)));
  // The trim names this path as the temporary file of its atomic write; none may stay behind.
  EXPECT_FALSE(fs::exists(file_.string() + ".tmp"));
}

TEST_F(History, BadLineStaysUntilTrimmedAway) {
  // The bad line is the tenth of 2000. The append makes 2001, the trim counts lines whether they
  // parse or not and drops entry 1, so the bad line moves from index 9 to index 8.
  std::string text = many_lines(1, 9) + "{not json\n" + many_lines(11, 1990);
  write_file(file_, text);
  append_history(entry(2001));
  auto lines = lines_of(read_file(file_));
  ASSERT_EQ(lines.size(), 2000u);
  EXPECT_EQ(lines[8], "{not json");
  EXPECT_EQ(read_history(0).size(), 1999u);
}

TEST_F(History, UnreadableLineStopsReadingAndBlocksTheTrim) {
  // 4 + 1 + 1996 lines are already over the limit before the append. The byte 0xFF never occurs in
  // UTF-8, so read_lines stops at the fifth line and reports the file as not whole.
  std::string text = many_lines(1, 4) + "{\"at\":\"\xFF\"}\n" + many_lines(6, 1996);
  write_file(file_, text);
  append_history(entry(2002));
  // 2002 lines, not rewritten from the four before the bad one.
  EXPECT_EQ(read_file(file_), text + entry_json(entry(2002)) + "\n");
  auto got = read_history(0);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got.front(), entry(4));
}

TEST_F(History, LimitTakesTheNewest) {
  write_file(file_, many_lines(1, 1000));
  auto got = read_history(300);
  ASSERT_EQ(got.size(), 300u);
  EXPECT_EQ(got.front(), entry(1000));
  // The list is reversed before it is cut to the limit; cutting first would leave the oldest
  // entries, 300 down to 1.
  EXPECT_EQ(got.back(), entry(701));
  EXPECT_EQ(read_history(0).size(), 1000u);
}

TEST_F(History, CrLfLinesAndUnendedLastLineRead) {
  // The second line holds just a carriage return. It is read as an empty line, which does not
  // parse and is skipped.
  write_file(file_, entry_json(entry(1)) + "\r\n\r\n" + entry_json(entry(2)));
  EXPECT_EQ(read_history(0), (std::vector<Entry>{entry(2), entry(1)}));
}

TEST_F(History, TornLastLineIsCutBeforeTheNextAppend) {
  std::string whole = entry_json(entry(1)) + "\n";
  // Thirty bytes end inside the key "card", so the tail is no whole entry and the append cuts it
  // back to the end of the first line.
  write_file(file_, whole + entry_json(entry(2)).substr(0, 30));
  append_history(entry(3));
  EXPECT_EQ(read_file(file_), whole + entry_json(entry(3)) + "\n");

  // A whole entry that only lacks its line end is kept.
  write_file(file_, whole + entry_json(entry(2)));
  append_history(entry(3));
  EXPECT_EQ(read_file(file_), whole + entry_json(entry(2)) + "\n" + entry_json(entry(3)) + "\n");
}

TEST_F(History, Delete) {
  EXPECT_TRUE(delete_history());
  append_history(entry(1));
  EXPECT_TRUE(delete_history());
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_TRUE(read_history(0).empty());
  append_history(entry(2));
  EXPECT_EQ(read_history(0), std::vector<Entry>{entry(2)});

  fs::remove(file_);
  // A folder in the file's place makes unlink fail with an error other than the "not there" ones,
  // which delete_history has to report.
  fs::create_directories(file_ / "x");
  auto s = delete_history();
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().text, ::testing::StartsWith("could not clear the history: "));
  EXPECT_THAT(s.error().text, ::testing::HasSubstr("(os error"));
}

TEST_F(History, ConcurrentAppendsKeepEveryLine) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t] {
      // The numbers of the threads do not overlap (0 to 14, 100 to 114 and so on), and 6 * 15 = 90
      // lines stay far below the trim limit.
      for (int i = 0; i < 15; ++i) append_history(entry(t * 100 + i));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(read_history(0).size(), 90u);
  // Together with the count above this shows that no two lines were fused: each raw line is also a
  // readable entry.
  EXPECT_EQ(lines_of(read_file(file_)).size(), 90u);
}

TEST(HistoryWithoutDataDir, NothingToDo) {
  // With all three variables unset there is no data folder, and each operation returns early;
  // deleting still counts as a success.
  ScopedEnv l("LOCALAPPDATA", std::nullopt), x("XDG_DATA_HOME", std::nullopt),
      h("HOME", std::nullopt);
  EXPECT_FALSE(history_path());
  append_history(entry(1));
  EXPECT_TRUE(read_history(0).empty());
  EXPECT_TRUE(delete_history());
}

}  // namespace
}  // namespace kivo::history

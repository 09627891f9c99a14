/*
 * Checks the journal against real files in temporary folders, from parsing single lines to
 * surviving a cut append. Most cases write or append text, load it again and compare the maps, so
 * the file format and the in-memory state are held to each other. The matching tests fill a
 * Journal by hand instead and set the card file's time, which lets them step across the size and
 * time limits one at a time.
 */
#include "journal/journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_system.h"
#include "testing/temp_dir.h"

namespace kivo::journal {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr Hash128 kH1{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
// The high half is zero, so this hash prints with leading zeros and the short form "abc" has to
// parse to the same value.
constexpr Hash128 kH2{0, 0xabc};

// A failed load is recorded as a test failure and still yields an empty journal, so the caller's
// checks can run on without touching a missing value.
Journal load_text(const TempDir& tmp, const std::string& text) {
  write_file(tmp / kJournalName, text);
  auto j = load_journal(tmp / kJournalName, platform::real_files());
  EXPECT_TRUE(j) << j.error().text;
  return j ? *j : Journal{};
}

TEST(Journal, LinesAndTheirFields) {
  TempDir tmp;
  // The two halves of kH1 written one after the other, high half first.
  const std::string h1 = "0123456789abcdeffedcba9876543210";
  Journal j = load_text(
      tmp, h1 + "\t10\tA/crlf.MP4\tm=12\r\n" +   // CR LF as LF
               h1 + "\t7\tA/twice.MP4\tm=5\n" +  // replaced below
               "abc\t8\tA/twice.MP4\n" +         // later line wins; its time is gone
               "+ABC\t+9\tA/plus\tm=+3\n" +      // plus signs, upper-case digits
               "000000000000000000000000000000000abc\t1\tA/zeros\n" +  // leading zeros fit
               "1000000000000000000000000000000000\t1\tA/too-big\n" +  // 34 digits: skipped
               "-1\t1\tA/minus\n"
               "+\t1\tA/lone-plus\n"
               "\t1\tA/empty-hash\n" +
               "1\t1 \tA/space-size\n"
               "1\t18446744073709551616\tA/size-overflow\n" +
               "1\t18446744073709551615\tA/size-max\n" +
               "1\t2\tA/letter\tm=x\n"
               "1\t3\tA/two\tm=1\tm=2\n" +
               "1\t4\t\n" +
               "\n"
               "only\tone tab\n"
               "1\t5\tA/tabs\tin\tpath\n" +
               "1\t6\tA/last-without-lf\tm=99");
  EXPECT_EQ(journal_entry(j, "A/crlf.MP4"), (JournalEntry{kH1, 10}));
  EXPECT_EQ(j.times.at("A/crlf.MP4"), 12u);
  EXPECT_EQ(journal_entry(j, "A/twice.MP4"), (JournalEntry{kH2, 8}));
  EXPECT_FALSE(j.times.contains("A/twice.MP4"));
  EXPECT_EQ(journal_entry(j, "A/plus"), (JournalEntry{kH2, 9}));
  EXPECT_EQ(j.times.at("A/plus"), 3u);
  EXPECT_EQ(journal_entry(j, "A/zeros"), (JournalEntry{kH2, 1}));
  // A bad hash or size drops its line without failing the load. The size 18446744073709551616 is
  // one more than 64 bits hold, while one less is accepted below.
  for (const char* skipped :
       {"A/too-big", "A/minus", "A/lone-plus", "A/empty-hash", "A/space-size", "A/size-overflow"}) {
    EXPECT_FALSE(journal_entry(j, skipped)) << skipped;
  }
  EXPECT_EQ(journal_entry(j, "A/size-max")->size, UINT64_MAX);
  // "x" is no number, so the separator and what follows stay part of the key.
  EXPECT_TRUE(journal_entry(j, "A/letter\tm=x"));
  EXPECT_EQ(j.times.at("A/two\tm=1"), 2u);
  // An empty third field is still a field: the record is kept under the empty key.
  EXPECT_EQ(journal_entry(j, "")->size, 4u);
  EXPECT_EQ(journal_entry(j, "A/tabs\tin\tpath")->size, 5u);
  EXPECT_EQ(j.times.at("A/last-without-lf"), 99u);
  // Six lines with a bad hash or size, the blank line and the one with a single tab leave nothing,
  // and the two A/twice.MP4 lines share one entry.
  EXPECT_EQ(j.entries.size(), 10u);
}

TEST(Journal, PathField) {
  // A suffix that does not parse as a 64-bit number has to stay in the path, so that no part of a
  // file name is lost.
  struct Case {
    std::string field, path;
    std::optional<std::uint64_t> time;
  } cases[] = {
      {"DCIM/a.MP4\tm=12", "DCIM/a.MP4", 12},
      {"DCIM/a.MP4\tm=1x", "DCIM/a.MP4\tm=1x", std::nullopt},
      {"DCIM/a.MP4\tm=", "DCIM/a.MP4\tm=", std::nullopt},
      {"a\tm=1\tm=2", "a\tm=1", 2},
      {"a\tm=18446744073709551616", "a\tm=18446744073709551616", std::nullopt},
      {"plain", "plain", std::nullopt},
  };
  for (const Case& c : cases) {
    JournalPath p = parse_journal_path(c.field);
    EXPECT_EQ(p.path, c.path) << c.field;
    EXPECT_EQ(p.time_ms, c.time) << c.field;
  }
}

TEST(Journal, MissingFileIsEmptyAndBadTextFailsTheLoad) {
  TempDir tmp;
  // The folder is missing as well as the file, and that too counts as an empty journal with its
  // path set.
  auto missing = load_journal(tmp / "none" / kJournalName, platform::real_files());
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->entries.empty());
  EXPECT_EQ(missing->path, tmp / "none" / kJournalName);

  // The bad byte sits between two good lines: the load must fail outright and not return the lines
  // read before it.
  write_file(tmp / kJournalName, "1\t1\tgood\n1\t1\tbad\xFF\n1\t1\tlater\n");
  auto bad = load_journal(tmp / kJournalName, platform::real_files());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "stream did not contain valid UTF-8");

  // Something exists at this path but cannot be read as a file, which must not pass for a missing
  // journal.
  fs::create_directory(tmp / "dir");
  EXPECT_FALSE(load_journal(tmp / "dir", platform::real_files()));
}

TEST(Journal, AppendWritesWholeLinesInTheFileFormat) {
  TempDir tmp;
  auto j = load_journal(tmp / kJournalName, platform::real_files());
  ASSERT_TRUE(j);
  ASSERT_TRUE(
      append_journal(*j, "DCIM/C0001.MP4", kH1, 1234, 1714558830123, platform::real_files()));
  ASSERT_TRUE(append_journal(*j, "DCIM/C0002.MP4", kH2, 0, std::nullopt, platform::real_files()));
  // Hashes are padded to 32 digits, and a record without a time ends after its path with no empty
  // time field.
  EXPECT_EQ(read_file(tmp / kJournalName),
            "0123456789abcdeffedcba9876543210\t1234\tDCIM/C0001.MP4\tm=1714558830123\n"
            "00000000000000000000000000000abc\t0\tDCIM/C0002.MP4\n");
  EXPECT_EQ(j->times.at("DCIM/C0001.MP4"), 1714558830123u);
  // A second record for the same path, now without a time, has to replace the entry and remove the
  // old time from memory.
  ASSERT_TRUE(append_journal(*j, "DCIM/C0001.MP4", kH2, 5, std::nullopt, platform::real_files()));
  EXPECT_EQ(journal_entry(*j, "DCIM/C0001.MP4"), (JournalEntry{kH2, 5}));
  EXPECT_FALSE(j->times.contains("DCIM/C0001.MP4"));

  // Reading three lines for two paths must give the maps that the appends built up in memory.
  auto again = load_journal(tmp / kJournalName, platform::real_files());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->entries, j->entries);
  EXPECT_EQ(again->times, j->times);
}

TEST(Journal, AFailedOrRefusedAppendLeavesTheMaps) {
  TempDir tmp;
  // The append does not create the missing folder, so the write fails and the maps must stay
  // empty.
  Journal j{tmp / "missing-folder" / kJournalName, {}, {}};
  auto s = append_journal(j, "a", kH1, 1, 2, platform::real_files());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().os_code, ENOENT);
  EXPECT_TRUE(j.entries.empty());

  j.path = tmp / kJournalName;
  // Written as it is, the first key would become two well-formed records. The last one ends in the
  // first byte of a two-byte character with nothing after it.
  for (const char* key : {"a\nffffffffffffffffffffffffffffffff\t1\tforged", "a\rb", "bad\xC3"}) {
    auto refused = append_journal(j, key, kH1, 1, 2, platform::real_files());
    ASSERT_FALSE(refused) << key;
    EXPECT_EQ(refused.error().kind, ErrorKind::kInvalidInput);
  }
  EXPECT_TRUE(j.entries.empty());
  // The refusal comes ahead of the write, so the file was not even created.
  EXPECT_FALSE(fs::exists(j.path));
}

// A crash may stop an append after any byte of its line: what was there before must still
// count, and so must every line appended after it.
TEST(Journal, ALineCutAtEveryByteLosesNothingElse) {
  TempDir tmp;
  const std::string before = journal_line("DCIM/A001.MOV", kH1, 100, 1000) +
                             journal_line("DCIM/B002.MOV", kH2, 200, std::nullopt);
  // Holds characters of two and three bytes, so some of the cuts below fall inside a character and
  // leave text that is not valid UTF-8.
  const std::string cut_key = "DCIM/\xC3\xA9t\xC3\xA9/\xE6\x97\xA5.MOV";
  const std::string cut = journal_line(cut_key, kH1, 300, 42);
  // Runs from nothing written at all to the whole line with its line feed.
  for (std::size_t n = 0; n <= cut.size(); ++n) {
    SCOPED_TRACE(n);
    write_file(tmp / kJournalName, before + cut.substr(0, n));
    auto j = load_journal(tmp / kJournalName, platform::real_files());
    ASSERT_TRUE(j) << j.error().text;
    EXPECT_EQ(journal_entry(*j, "DCIM/A001.MOV"), (JournalEntry{kH1, 100}));
    EXPECT_EQ(j->times.at("DCIM/A001.MOV"), 1000u);
    EXPECT_EQ(journal_entry(*j, "DCIM/B002.MOV"), (JournalEntry{kH2, 200}));

    ASSERT_TRUE(append_journal(*j, "DCIM/C003.MOV", kH2, 400, 7, platform::real_files()));
    auto after = load_journal(tmp / kJournalName, platform::real_files());
    ASSERT_TRUE(after) << after.error().text;
    EXPECT_EQ(journal_entry(*after, "DCIM/A001.MOV"), (JournalEntry{kH1, 100}));
    EXPECT_EQ(journal_entry(*after, "DCIM/B002.MOV"), (JournalEntry{kH2, 200}));
    EXPECT_EQ(journal_entry(*after, "DCIM/C003.MOV"), (JournalEntry{kH2, 400}));
    EXPECT_EQ(after->times.at("DCIM/C003.MOV"), 7u);
    // A cut line can parse as a record of its own: stopped after "m=4", its time reads as 4.
    // Whatever the first load made of the cut, the append must leave the file so that a second
    // load agrees.
    EXPECT_EQ(after->entries, j->entries);
    if (n + 1 >= cut.size()) {  // only the line feed missing: the record is whole
      EXPECT_EQ(journal_entry(*after, cut_key), (JournalEntry{kH1, 300}));
      EXPECT_EQ(after->times.at(cut_key), 42u);
    }
    // The new line must be whole at the end of the file, not joined to the remains of the cut one.
    EXPECT_TRUE(
        read_file(tmp / kJournalName).ends_with(journal_line("DCIM/C003.MOV", kH2, 400, 7)));
  }
}

TEST(Journal, CardFileMatchesBySizeAndTimeWithinOneMillisecond) {
  TempDir tmp;
  const fs::path card_file = tmp / "C0001.MP4";
  write_file(card_file, "12345");
  // 123999999 nanoseconds round down to 123 milliseconds, which is the time t below. Rounding up
  // would give 124 and shift the accepted range.
  ASSERT_TRUE(platform::real_files().set_modified(card_file, {1714558830, 123999999}));
  const std::uint64_t t = 1714558830123;
  Journal j{tmp / kJournalName, {}, {}};
  EXPECT_FALSE(journal_has_file(j, "C0001.MP4", card_file));  // empty journal

  j.entries["other"] = {kH1, 5};
  EXPECT_FALSE(journal_has_file(j, "C0001.MP4", card_file));
  j.entries["C0001.MP4"] = {kH1, 5};
  EXPECT_TRUE(journal_has_file(j, "C0001.MP4", card_file));  // no time: the size decides
  // A difference of one millisecond passes on either side and two fails on either side, so the
  // comparison must work whichever time is the later.
  for (auto [recorded, match] :
       {std::pair{t, true}, {t - 1, true}, {t + 1, true}, {t - 2, false}, {t + 2, false}}) {
    j.times["C0001.MP4"] = recorded;
    EXPECT_EQ(journal_has_file(j, "C0001.MP4", card_file), match) << recorded;
  }
  j.times["C0001.MP4"] = t;
  // The time still matches here, so the size alone has to cause the refusal.
  j.entries["C0001.MP4"].size = 6;
  EXPECT_FALSE(journal_has_file(j, "C0001.MP4", card_file));

  j.entries["dir"] = {kH1, 4096};
  fs::create_directory(tmp / "dir");
  EXPECT_FALSE(journal_has_file(j, "dir", tmp / "dir"));
  // The link's target has the recorded five bytes, so a check that followed links would accept it.
  j.entries["link"] = {kH1, 5};
  fs::create_symlink(card_file, tmp / "link");
  EXPECT_FALSE(journal_has_file(j, "link", tmp / "link"));
  EXPECT_FALSE(journal_has_file(j, "link", tmp / "gone"));
}

TEST(Journal, ModificationTimeInMilliseconds) {
  // One second gives 1000, and the nanoseconds add 999 after rounding down.
  EXPECT_EQ(mtime_ms({1, 999999999}), 1999u);
  EXPECT_EQ(mtime_ms({0, 0}), 0u);
  // Half a second before 1970 is refused by its negative seconds, and the largest second count
  // because a thousand times it does not fit 64 bits.
  EXPECT_EQ(mtime_ms({-1, 500000000}), std::nullopt);
  EXPECT_EQ(mtime_ms({INT64_MAX, 0}), std::nullopt);
}

}  // namespace
}  // namespace kivo::journal

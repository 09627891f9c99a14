/*
 * Checks the text form of the card log and the recording of a finished run into it. The recording
 * tests write a resume journal by hand, run the recorder with standard error captured, and compare
 * the data folder's log and the mirror on the card byte for byte. Settings, log, journal and card
 * all lie in one scratch folder, reached by redirecting LOCALAPPDATA. The failure cases pin down
 * which of the two files is still written when one step fails, and the last test feeds a recorded
 * log back into the matching.
 */
#include "card_log/card_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/time_format.h"
#include "card_log/card_log_match.h"
#include "settings/settings_file.h"
#include "testing/env.h"
#include "testing/temp_dir.h"
#include "volume/volume_info.h"

namespace kivo::card_log {
namespace {

namespace fs = std::filesystem;
using kivo::testing::read_file;
using kivo::testing::ScopedEnv;
using kivo::testing::TempDir;
using kivo::testing::write_file;

constexpr std::uint32_t kSerial = 0x1A2B3C4D;
// Distinct hashes show which input line a record came from.
const std::string kH1(32, '1'), kH2(32, '2'), kH3(32, '3');

TEST(CardLogText, HeaderIs317Bytes) {
  EXPECT_EQ(kOnCardHeader.size(), 317u);
  EXPECT_TRUE(
      kOnCardHeader.starts_with("# Kivo offload log\n# Written by Kivo after an offload, "
                                "because you switched \"Keep an offload log on the card\""));
}

// Skipped here are a comment that has all five fields, an empty line, one of white space with a
// carriage return, and one with four fields. The destination takes everything after the fourth
// tab, further tabs included.
TEST(CardLogText, ParseRules) {
  CardLog log;
  parse_card_log(
      "# comment\tx\ty\tz\tw\n"
      "\n"
      "  \t \r\n"
      "a\tb\tfour/fields\tc\n" +
          kH1 + "\t10\tA/one.MP4\t2024-05-01\tShoot\r\n" + kH2 +
          "\t20\tA/one.MP4\t2024-05-02\tBackup\tWith\tTabs\n"
          " #h\t+5\tB/two.MP4\t2024-05-03\t \n",
      log);
  ASSERT_EQ(log.size(), 2u);
  // Both lines for A/one.MP4 parse, and the later one replaces the earlier whole.
  EXPECT_EQ(log["A/one.MP4"], (CardLogRecord{kH2, "20", "2024-05-02", "Backup\tWith\tTabs"}));
  // A space before the "#" keeps the line from being a comment, and neither that space nor the
  // blank destination is trimmed.
  EXPECT_EQ(log["B/two.MP4"], (CardLogRecord{" #h", "+5", "2024-05-03", " "}));
  EXPECT_EQ(card_log_text(log), kH2 +
                                    "\t20\tA/one.MP4\t2024-05-02\tBackup\tWith\tTabs\n"
                                    " #h\t+5\tB/two.MP4\t2024-05-03\t \n");
}

TEST(CardLogText, DestinationName) {
  EXPECT_EQ(destination_name("/mnt/Footage/Shoot"), "Shoot");
  // For a path with a trailing slash std::filesystem's filename() is empty, yet the folder's name
  // is wanted.
  EXPECT_EQ(destination_name("/mnt/Footage/Shoot/"), "Shoot");
  EXPECT_EQ(destination_name("/"), "/");
  EXPECT_EQ(destination_name("Backup"), "Backup");
  // A last component of ".." names no folder, so the whole path is recorded, as for a root.
  EXPECT_EQ(destination_name("/mnt/.."), "/mnt/..");
}

class CardLogRecording : public ::testing::Test {
 protected:
  TempDir tmp_;
  ScopedEnv local_{"LOCALAPPDATA", (tmp_ / "appdata").string()};
  fs::path data_ = tmp_ / "appdata" / "brenmo-offload";
  fs::path log_file_ = data_ / "card-log" / "000000001a2b3c4d.tsv";
  fs::path card_ = tmp_ / "card";
  fs::path journal_ = tmp_ / "dest" / "Shoot" / "A001" / "_verification" / ".offload-journal.tsv";
  // Worked out with the same utc_date as the matching uses, since the recorder stamps the real
  // current day and the tests cannot fix it.
  std::string today_ = utc_date(now_file_time().secs);

  void SetUp() override { fs::create_directories(card_); }

  void card_log_setting(bool on) {
    // Goes through the real settings file, which lands in the redirected data folder. A test that
    // never calls this runs with the mirror off.
    settings::Settings s;
    s.card_log = on;
    ASSERT_TRUE(settings::save_settings(s));
  }

  // Records and answers what went to standard error.
  std::string record(std::optional<std::uint32_t> serial = kSerial, std::string dest = "Shoot") {
    ::testing::internal::CaptureStderr();
    record_card_log_for(serial, card_, journal_, dest);
    return ::testing::internal::GetCapturedStderr();
  }

  std::string line(const std::string& hash, const std::string& size, const std::string& path,
                   const std::string& date, const std::string& dest = "Shoot") {
    return hash + "\t" + size + "\t" + path + "\t" + date + "\t" + dest + "\n";
  }
};

TEST_F(CardLogRecording, JournalOfThreeFilesWithTheMirrorOn) {
  EXPECT_EQ(card_log_path(kSerial), log_file_);
  card_log_setting(true);
  // The journal is out of path order, and the log must come out sorted. The "m=" field is not
  // carried over, while the size stays the text it was, so "+10" keeps its plus sign.
  write_file(journal_, kH3 + "\t30\tB/c.MP4\tm=1714558830000\n" + kH1 + "\t+10\tA/a.MP4\n" + kH2 +
                           "\t20\tA/b.MP4\tm=12\r\n");
  EXPECT_EQ(record(), "");
  std::string want = line(kH1, "+10", "A/a.MP4", today_) + line(kH2, "20", "A/b.MP4", today_) +
                     line(kH3, "30", "B/c.MP4", today_);
  EXPECT_EQ(read_file(log_file_), want);
  EXPECT_EQ(read_file(card_ / ".kivo-offload-log"), std::string(kOnCardHeader) + want);
  // The log is written under a ".tmp" name beside it, which must be gone after a successful run;
  // the same holds on the card.
  EXPECT_FALSE(fs::exists(log_file_.string() + ".tmp"));
  EXPECT_FALSE(fs::exists(card_ / ".kivo-offload-log.tmp"));
}

TEST_F(CardLogRecording, LaterRunAddsAndRedatesOnlyJournalPaths) {
  // The old date and destination differ from what this run records, so a record touched by mistake
  // would show.
  write_file(log_file_, line(kH1, "10", "A/a.MP4", "2000-01-01", "Old") +
                            line(kH2, "20", "A/b.MP4", "2000-01-01", "Old") +
                            line(kH3, "30", "A/c.MP4", "2000-01-01", "Old"));
  write_file(journal_, kH2 + "\t20\tA/b.MP4\n" + kH1 + "\t40\tA/d.MP4\n" + kH3 + "\t50\tA/e.MP4\n");
  EXPECT_EQ(record(), "");
  // a and c are not in the journal and keep their old records, b gets the new date and
  // destination, and d and e are added in path order.
  EXPECT_EQ(read_file(log_file_),
            line(kH1, "10", "A/a.MP4", "2000-01-01", "Old") + line(kH2, "20", "A/b.MP4", today_) +
                line(kH3, "30", "A/c.MP4", "2000-01-01", "Old") +
                line(kH1, "40", "A/d.MP4", today_) + line(kH3, "50", "A/e.MP4", today_));
  // The setting is off: nothing goes onto the card.
  EXPECT_FALSE(fs::exists(card_ / ".kivo-offload-log"));
}

TEST_F(CardLogRecording, JournalLinesTakenAsThePartSays) {
  write_file(journal_,
             "#" + kH1 +
                 "\t1\tnot/a/comment\n"  // journal lines are never comments
                 "short\tline\n" +
                 kH2 + "\t2\t  \tm=5\n"  // a path of white space only
                 + kH3 + "\t3\tfolder/a b\tc\n");
  EXPECT_EQ(record(), "");
  // The "#" stays part of the checksum. A tab after the path belongs to the path when what follows
  // is not an "m=" field, and the two unusable lines leave no record and no message.
  EXPECT_EQ(read_file(log_file_), line(kH3, "3", "folder/a b\tc", today_) +
                                      line("#" + kH1, "1", "not/a/comment", today_));
}

TEST_F(CardLogRecording, NothingRecordedWithoutSerialOrDataFolder) {
  card_log_setting(true);
  write_file(journal_, kH1 + "\t1\ta\n");
  // Without a serial there is no key to file the log under, and the mirror is left out too
  // although the setting is on.
  EXPECT_EQ(record(std::nullopt), "");
  EXPECT_FALSE(fs::exists(data_ / "card-log"));
  EXPECT_FALSE(fs::exists(card_ / ".kivo-offload-log"));
  // All three variables are cleared so that no fallback can supply a data folder; card_log_path
  // then has no path to give.
  ScopedEnv none("LOCALAPPDATA", std::nullopt), x("XDG_DATA_HOME", std::nullopt),
      h("HOME", std::nullopt);
  EXPECT_EQ(record(), "");
  EXPECT_FALSE(fs::exists(card_ / ".kivo-offload-log"));
}

TEST_F(CardLogRecording, UnreadableJournal) {
  EXPECT_EQ(record(),
            "[card-log] journal unreadable, nothing recorded: No such file or directory "
            "(os error 2)\n");
  // The bad byte is in a line that ends with a line feed, so it is not an unfinished append and
  // the whole journal is refused.
  write_file(journal_, kH1 + "\t1\t\xFF\n");
  EXPECT_EQ(record(),
            "[card-log] journal unreadable, nothing recorded: stream did not contain "
            "valid UTF-8\n");
  EXPECT_FALSE(fs::exists(log_file_));
  // Bytes after the last line feed are an append cut short by a crash: passed over.
  write_file(journal_, kH1 + "\t1\ta\n" + kH2 + "\t2\tb\xE3\x81");
  // The cut falls inside a three-byte UTF-8 character. The tail has to be dropped before the text
  // is checked, or the whole first line would be lost with it.
  EXPECT_EQ(record(), "");
  EXPECT_EQ(read_file(log_file_), line(kH1, "1", "a", today_));
}

TEST_F(CardLogRecording, UnreadableCardLogIsNeverReplaced) {
  card_log_setting(true);
  // A good record stands before the bad byte. Taking the unreadable log as empty and writing a new
  // one would lose that record, so the run records nothing, on the card either.
  std::string damaged = line(kH1, "1", "a", "2020-01-01") + "\xFF\n";
  write_file(log_file_, damaged);
  write_file(journal_, kH2 + "\t2\tb\n");
  EXPECT_THAT(record(),
              ::testing::StartsWith("[card-log] card log unreadable, nothing recorded: "));
  EXPECT_EQ(read_file(log_file_), damaged);
  EXPECT_FALSE(fs::exists(card_ / ".kivo-offload-log"));

  // A log past a card log's size: not read, and not replaced either.
  write_file(log_file_, "");
  // One byte over the limit is enough to be refused, and the unchanged size below shows that the
  // file was not rewritten.
  fs::resize_file(log_file_, kCardLogBytes + 1);
  EXPECT_EQ(record(), "[card-log] card log unreadable, nothing recorded: " +
                          std::string(kCardLogTooLong) + "\n");
  EXPECT_EQ(fs::file_size(log_file_), kCardLogBytes + 1);
  EXPECT_FALSE(fs::exists(card_ / ".kivo-offload-log"));
}

TEST_F(CardLogRecording, WriteFailures) {
  card_log_setting(true);
  write_file(journal_, kH1 + "\t1\ta\n");
  // The folder "card-log" cannot be made: neither file is written.
  write_file(data_ / "card-log", "a file in the way");
  EXPECT_THAT(record(),
              ::testing::MatchesRegex(
                  "\\[card-log\\] cannot create history dir: .* \\(os error [0-9]+\\)\n"));
  EXPECT_FALSE(fs::exists(card_ / ".kivo-offload-log"));
  fs::remove(data_ / "card-log");

  // The card-log file cannot be written: the mirror still is.
  fs::create_directories(log_file_.string() + ".tmp");
  EXPECT_THAT(record(), ::testing::MatchesRegex(
                            "\\[card-log\\] history write failed: .* \\(os error [0-9]+\\)\n"));
  EXPECT_EQ(read_file(card_ / ".kivo-offload-log"),
            std::string(kOnCardHeader) + line(kH1, "1", "a", today_));
  fs::remove(log_file_.string() + ".tmp");

  // A card that is gone (or write-protected): the data-folder log is written.
  fs::remove_all(card_);
  EXPECT_THAT(record(), ::testing::MatchesRegex("\\[card-log\\] card mirror failed "
                                                "\\(write-protected card\\?\\): .*\n"));
  EXPECT_EQ(read_file(log_file_), line(kH1, "1", "a", today_));
}

TEST_F(CardLogRecording, FolderOnAFixedDiskUsesThatDisksSerial) {
  auto serial = volume::volume_serial(card_);
  // The serial comes from the real disk under the scratch folder, and not every filesystem reports
  // one.
  if (!serial) GTEST_SKIP() << "the scratch folder's filesystem reports no serial here";
  card_log_setting(true);
  // Three bytes, to agree with the size in the journal line; the match compares the two.
  write_file(card_ / "A" / "a.MP4", "abc");
  write_file(journal_, kH1 + "\t3\tA/a.MP4\n");
  ::testing::internal::CaptureStderr();
  record_card_log(card_, journal_, "Shoot");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(fs::exists(*card_log_path(*serial)));
  EXPECT_TRUE(fs::exists(card_ / ".kivo-offload-log"));
  // Both functions look the serial up themselves, so this shows that recording and matching arrive
  // at the same log. The file was written today and is logged with today's date, which counts as
  // known.
  auto m = probe_card_log_answer(card_, false);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (CardLogMatch{true, 1, 3, 0, 0, today_, "Shoot"}));
}

}  // namespace
}  // namespace kivo::card_log

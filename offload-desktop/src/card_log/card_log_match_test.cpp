/*
 * Checks how files on a card are sorted into known and new. The fixture builds a scratch card and
 * a scratch data folder, writes log lines by hand in the on-disk format, and passes a fixed serial
 * so that the result does not depend on the disk the test runs on. The cases cover the
 * half-of-the-records threshold, the size and date test, the merge of the two logs, media-only
 * copies, logs past their bounds and a card that cannot be walked.
 */
#include "card_log/card_log_match.h"

#include <gtest/gtest.h>

#include <functional>

#include "card_log/card_log.h"
#include "platform/file_system.h"
#include "testing/env.h"
#include "testing/temp_dir.h"

namespace kivo::card_log {
namespace {

namespace fs = std::filesystem;
using kivo::testing::ScopedEnv;
using kivo::testing::TempDir;
using kivo::testing::write_file;

constexpr std::uint32_t kSerial = 0xCAFE;
// Matching never looks at the checksum, so one made-up hash serves for the log lines of these
// tests.
const std::string kHash(32, 'a');
// 2024-05-01 12:00:00 UTC.
constexpr std::int64_t kMay1Noon = 1714564800;

class CardLogMatchTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  // Declared after tmp_ because its value is built from that folder; members are initialised in
  // the order they are declared.
  ScopedEnv local_{"LOCALAPPDATA", (tmp_ / "appdata").string()};
  fs::path card_ = tmp_ / "card";
  // The name is kSerial padded to 16 lowercase hex digits, so it must change together with
  // kSerial.
  fs::path log_file_ = tmp_ / "appdata" / "brenmo-offload" / "card-log" / "000000000000cafe.tsv";

  // The card folder has to exist even for a test without files, since a failed walk gives no
  // answer at all.
  void SetUp() override { fs::create_directories(card_); }

  // A card file of `size` bytes last written at `mtime`.
  void card_file(const std::string& rel, std::size_t size, std::int64_t mtime = kMay1Noon) {
    write_file(card_ / rel, std::string(size, 'x'));
    // Set after the write, which stamps the file with the current time; that would be later than
    // the logged dates and make the file new.
    ASSERT_TRUE(platform::real_files().set_modified(card_ / rel, {mtime, 0}));
  }
  static std::string line(const std::string& path, const std::string& bytes,
                          const std::string& date = "2024-05-01",
                          const std::string& dest = "Shoot") {
    return kHash + "\t" + bytes + "\t" + path + "\t" + date + "\t" + dest + "\n";
  }
  std::optional<CardLogMatchResult> match(bool media = false,
                                          std::optional<std::uint32_t> serial = kSerial) {
    return match_card_log_for(serial, card_, media);
  }
};

TEST_F(CardLogMatchTest, NoLogAnywhere) {
  card_file("A/a.MP4", 3);
  EXPECT_FALSE(match());
  EXPECT_TRUE(known_card_files_of(match()).empty());
  // This call looks up the serial of the scratch disk itself, but the redirected data folder holds
  // no log for any serial.
  EXPECT_TRUE(known_card_files(card_, false).empty());
}

TEST_F(CardLogMatchTest, HundredKnownAndTwoNew) {
  std::string log;
  for (int i = 0; i < 100; ++i) {
    std::string rel = "DCIM/C" + std::to_string(1000 + i) + ".MP4";
    card_file(rel, static_cast<std::size_t>(i));
    // One record in the middle has the latest date, so the expected date and destination must come
    // from comparing dates, not from the first or last file walked.
    log += line(rel, std::to_string(i), i == 40 ? "2024-06-09" : "2024-05-01",
                i == 40 ? "Latest" : "Shoot");
  }
  write_file(log_file_, log);
  card_file("DCIM/C2000.MP4", 7);
  card_file("DCIM/C2001.MP4", 8);
  auto r = match();
  ASSERT_TRUE(r);
  // The known sizes run from 0 to 99 and add up to 4950; the two files without a record add 7 + 8
  // = 15 new bytes.
  EXPECT_EQ(r->match, (CardLogMatch{true, 100, 4950, 2, 15, "2024-06-09", "Latest"}));
  EXPECT_EQ(r->known.size(), 100u);
}

TEST_F(CardLogMatchTest, HalfTheRecordsStillThereIsEnough) {
  for (int still : {50, 49}) {
    fs::remove_all(card_);
    std::string log;
    for (int i = 0; i < 100; ++i) {
      std::string rel = "C" + std::to_string(100 + i) + ".MOV";
      // The records from `still` on have no file. They weigh against recognition but are not new
      // files: 2 x 50 reaches 100, 2 x 49 = 98 does not.
      if (i < still) card_file(rel, 5);
      log += line(rel, "5");
    }
    write_file(log_file_, log);
    auto r = match();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->match.known_files, static_cast<std::uint64_t>(still));
    EXPECT_EQ(r->match.new_files, 0u);
    EXPECT_EQ(r->match.recognised, still == 50) << still;
    EXPECT_EQ(known_card_files_of(r).empty(), still == 49);
  }
}

TEST_F(CardLogMatchTest, KnownTestCases) {
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t size;
    std::int64_t mtime;
    bool known;
  };
  // Each record is dated 2024-05-01. Noon plus 11 h 59 min is 23:59 that day, and plus 12 h is
  // midnight of the next. The number past 64 bits is 2^64 + 10, which would wrap to the file's
  // real size of 10 if overflow went unnoticed; the lone plus is paired with an empty file so that
  // reading it as 0 would show.
  const Case cases[] = {
      {"unchanged", "10", 10, kMay1Noon, true},
      {"modified later the same UTC day", "10", 10, kMay1Noon + 11 * 3600 + 59 * 60, true},
      {"modified on a later UTC day", "10", 10, kMay1Noon + 12 * 3600, false},
      {"another size", "10", 11, kMay1Noon, false},
      {"bytes with a plus sign", "+10", 10, kMay1Noon, true},
      {"bytes with a blank", " 10", 10, kMay1Noon, false},
      {"a lone plus", "+", 0, kMay1Noon, false},
      {"bytes past 64 bits", "18446744073709551626", 10, kMay1Noon, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(card_);
    card_file("clip.MP4", c.size, c.mtime);
    write_file(log_file_, line("clip.MP4", c.bytes));
    auto r = match();
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->match.known_files, c.known ? 1u : 0u) << c.what;
    EXPECT_EQ(r->match.new_bytes, c.known ? 0u : c.size) << c.what;
  }
}

TEST_F(CardLogMatchTest, OnCardLogMergesByDate) {
  card_file("a.MP4", 1);
  card_file("b.MP4", 1);
  write_file(log_file_,
             line("a.MP4", "1", "2024-05-02", "Here") + line("b.MP4", "1", "2024-05-02", "Here"));
  // c.MP4 has a record but no file, so the merged log has three records and two known files, and 2
  // x 2 >= 3 still recognises the card.
  write_file(card_ / ".kivo-offload-log",
             std::string(kOnCardHeader) + line("a.MP4", "1", "2024-05-03", "Card") +
                 line("b.MP4", "1", "2024-05-02", "CardSameDay") + line("c.MP4", "1"));
  auto r = match();
  ASSERT_TRUE(r);
  // The later on-card record replaces ours; one of the same day does not.
  EXPECT_EQ(r->match, (CardLogMatch{true, 2, 2, 0, 0, "2024-05-03", "Card"}));
  // The on-card log itself is neither known nor new, and a recognised card's set names it.
  EXPECT_EQ(known_card_files_of(r), (std::set<std::string>{".kivo-offload-log", "a.MP4", "b.MP4"}));

  // Without a serial only the on-card log counts.
  auto alone = match(false, std::nullopt);
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->match, (CardLogMatch{true, 2, 2, 0, 0, "2024-05-03", "Card"}));
  EXPECT_EQ(alone->match.last_dest, "Card");
  // With the data folder's log gone the answer without a serial stays the same, as b.MP4 is known
  // from the card's own record.
  fs::remove(log_file_);
  auto b_same_day = match(false, std::nullopt);
  ASSERT_TRUE(b_same_day);
  EXPECT_EQ(b_same_day->match.known_files, 2u);
}

TEST_F(CardLogMatchTest, MediaModeTakesOnlyWhatAMediaCopyTakes) {
  card_file("DCIM/100/C0001.MP4", 4);
  card_file("DCIM/100/C0001M01.XML", 2);
  card_file("MISC/notes.txt", 3);
  card_file("MISC/other.txt", 3);
  write_file(log_file_, line("DCIM/100/C0001.MP4", "4") + line("DCIM/100/C0001M01.XML", "2") +
                            line("MISC/notes.txt", "3") + line("MISC/gone.txt", "3"));
  auto media = match(true);
  // Two of the four records are known in media mode, exactly the half that is needed.
  ASSERT_TRUE(media);
  // notes.txt and other.txt stay on the card: neither known nor new, yet the records count.
  EXPECT_EQ(media->match.known_files, 2u);
  EXPECT_EQ(media->match.new_files, 0u);
  EXPECT_TRUE(media->match.recognised);
  auto full = match(false);
  ASSERT_TRUE(full);
  // Without the media limit notes.txt is known as well and other.txt is new; gone.txt has a record
  // but no file and is counted nowhere.
  EXPECT_EQ(full->match.known_files, 3u);
  EXPECT_EQ(full->match.new_files, 1u);
}

// A log past a card log's size or count of lines is not read, however it ends: the card's other
// log still counts, the long one is left as it is, and a note names it.
TEST_F(CardLogMatchTest, ALogPastItsBoundIsDamaged) {
  card_file("A/a.MP4", 3);
  const fs::path on_card = card_ / std::string(kOnCardLogName);
  // The `<=` makes one line more than the limit, each with its own path. At about 15 bytes a line
  // the text stays far below kCardLogBytes, so the count alone trips the check.
  std::string many;
  for (std::size_t i = 0; i <= kCardLogRecords; ++i)
    many += "h\t1\tx" + std::to_string(i) + "\t-\t\n";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"no line end, one byte too long",
       [](const fs::path& p) {
         write_file(p, "");
         // Growing the file fills it with zero bytes, so there is no line feed anywhere and the
         // size has to be caught without finding a line.
         fs::resize_file(p, kCardLogBytes + 1);
       }},
      {"one line too many", [&](const fs::path& p) { write_file(p, many); }},
  };
  for (const Case& c : cases) {
    for (bool data_folder : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (data_folder ? " (data folder)" : " (on the card)"));
      // Both logs are removed first, since the damaged one is left in place by design and would
      // carry over into the next round.
      fs::remove(log_file_);
      fs::remove(on_card);
      const fs::path& damaged = data_folder ? log_file_ : on_card;
      fs::create_directories(damaged.parent_path());
      c.make(damaged);
      write_file(data_folder ? on_card : log_file_, line("A/a.MP4", "3"));
      const auto size = fs::file_size(damaged);
      ::testing::internal::CaptureStderr();
      auto r = match();
      // The comparison is exact, so the intact log must not cause a note of its own.
      EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                "[card-log] " + damaged.string() + ": " + std::string(kCardLogTooLong) + "\n");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->match.known_files, 1u);
      EXPECT_EQ(fs::file_size(damaged), size);
    }
  }
}

TEST_F(CardLogMatchTest, FailedWalkGivesNoAnswer) {
  // The record gets the match past its check for an empty log, so it is the missing card folder
  // that ends it.
  write_file(log_file_, line("a.MP4", "1"));
  fs::remove_all(card_);
  EXPECT_FALSE(match());
  EXPECT_FALSE(probe_card_log_answer(card_, false));
}

}  // namespace
}  // namespace kivo::card_log

/*
 * Checks the markers against real files in a temporary folder, and the date check by itself. Most
 * tests put raw text in place with put_marker and ask the public readers for the answer, which
 * also runs the line, digit and path helpers they use. To show whether a session came from the
 * file or from the path, a test gives the two different values, writes no file, or uses a folder
 * with too few levels to infer from.
 */
#include "card/session_markers.h"

#include <gtest/gtest.h>

#include "card/example_settings_test_support.h"
#include "testing/temp_dir.h"

namespace kivo::card {
namespace {

namespace fs = std::filesystem;
using kivo::testing::read_file;
using kivo::testing::TempDir;
using kivo::testing::write_file;

// create_directories accepts a folder that already exists, so a loop can call this for one case
// after another.
void put_marker(const fs::path& card_folder, std::string_view name, std::string_view text) {
  fs::create_directories(card_folder / kVerificationDir);
  write_file(card_folder / kVerificationDir / name, text);
}

// Has each field the parser requires; tests spoil it by cutting a line out.
constexpr std::string_view kGoodSession =
    "client=Acme\nproject=Alpha\ndate=2024-05-01\ncamera=A7S\ncard=CARD01\nlabel=\n"
    "layout={client}/{date}_{project}/{camera} {label}/{card}\ncontents=full\n";

TEST(CardId, ReadsDecimalIdentityOnly) {
  TempDir tmp;
  // The largest 64-bit value must be read, and one more must give none instead of wrapping to 0.
  // "4\xFF" already fails the UTF-8 check, before its digits are looked at.
  struct Case {
    std::string text;
    std::optional<std::uint64_t> id;
  } cases[] = {
      {"123456789\n", 123456789},
      {" +42 ", 42},
      {"0", 0},
      {"\xE2\x80\x83"
       "7\r\n",
       7},  // Unicode white space around it
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"123456789012345678901", std::nullopt},
      {"-5", std::nullopt},
      {"0x1F", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"12 34", std::nullopt},
      {"4\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    put_marker(tmp.path(), kCardIdName, c.text);
    EXPECT_EQ(read_card_id(tmp.path()), c.id) << c.text;
  }
  // A file far bigger than any marker is not read at all.
  put_marker(tmp.path(), kCardIdName, std::string(kMaxMarkerBytes + 1, '1'));
  EXPECT_EQ(read_card_id(tmp.path()), std::nullopt);
  // With the marker gone, and then with a directory in its place, the answer must be none and not
  // an exception.
  fs::remove(tmp / std::string(kVerificationDir) / std::string(kCardIdName));
  EXPECT_EQ(read_card_id(tmp.path()), std::nullopt);
  fs::create_directory(tmp / std::string(kVerificationDir) / std::string(kCardIdName));
  EXPECT_EQ(read_card_id(tmp.path()), std::nullopt);
}

TEST(SessionFile, WrittenTextReadsBack) {
  TempDir tmp;
  OffloadSettings s = card::testing::example_settings("{date}/{card}");
  // Only the ends of a value are trimmed, so the space inside the name must survive the round
  // trip.
  s.camera = "A7S B";
  s.contents = Contents::kMedia;
  EXPECT_EQ(session_file_text(s),
            "client=Acme\nproject=Alpha\ndate=2024-05-01\ncamera=A7S B\ncard=CARD01\nlabel=\n"
            "layout={date}/{card}\ncontents=media\n");
  // One level below the root is too few for inference, so the session read back can only come from
  // the file.
  fs::path v = tmp / "R" / "CARD01" / std::string(kVerificationDir);
  fs::create_directories(v);
  ASSERT_TRUE(write_session_file(v, s, platform::real_files()));
  ASSERT_TRUE(write_card_id(v, 3735928559u, platform::real_files()));
  EXPECT_EQ(read_file(v / std::string(kCardIdName)), "3735928559");
  auto back = read_session_file(tmp / "R", tmp / "R" / "CARD01");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->camera, "A7S B");
  EXPECT_EQ(back->layout, s.layout);
  EXPECT_EQ(back->contents, Contents::kMedia);
  EXPECT_EQ(read_session_contents(tmp / "R" / "CARD01"), "media");
}

TEST(SessionFile, LinesKeysAndValues) {
  TempDir tmp;
  fs::path root = tmp / "R";
  fs::path f = root / "X" / "Y";  // no path to infer from
  // Mixes CR LF with LF, spaces around keys and values, a line without "=" and a last line without
  // LF. None of these may spoil the fields around it.
  put_marker(f, kSessionName,
             " client = Acme \r\ncard=CARD01\r\ncamera= A7S\r\ndate=2024-05-01\r\n"
             "Card=OTHER\nnoise line\nlabel=L\nlabel=L2\ncontents=Media");
  auto s = read_session_file(root, f);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->client, "Acme");
  EXPECT_EQ(s->card, "CARD01");  // "Card" is another key
  EXPECT_EQ(s->camera, "A7S");
  EXPECT_EQ(s->label, "L2");  // the later line wins
  EXPECT_EQ(s->contents, Contents::kMedia);
  // The text has no layout line, so the preset stands.
  EXPECT_EQ(layout::layout_pattern(s->layout), layout::kPresetPattern);
  EXPECT_EQ(read_session_contents(f), "media");

  put_marker(f, kSessionName, "card=C\ncamera=A\ndate=2024-05-01\ncontents=clips\n");
  // The session parser turns "clips" into the media mode, while read_session_contents hands back
  // the word as it was written.
  EXPECT_EQ(read_session_file(root, f)->contents, Contents::kMedia);
  EXPECT_EQ(read_session_contents(f), "clips");

  // A key trimmed for the reader is not "contents=" at the start of the line.
  put_marker(f, kSessionName, "card=C\ncamera=A\ndate=2024-05-01\n contents=media\n");
  EXPECT_EQ(read_session_file(root, f)->contents, Contents::kMedia);
  EXPECT_EQ(read_session_contents(f), "full");
  // This text has no card, camera or date, yet its contents mode is still read, because
  // recorded_contents does not need a session that parses. The empty first value counts as "full".
  put_marker(f, kSessionName, "contents=\ncontents=media\n");
  EXPECT_EQ(read_session_contents(f), "full");  // only the first line counts
}

TEST(SessionFile, UnusableFilesFallBackToTheFolderPath) {
  TempDir tmp;
  fs::path root = tmp / "R";
  // Four levels that infer a whole session: the date and the project part at the underscore, and
  // "_3" is dropped from the card.
  fs::path f = root / "Acme" / "2024-05-01_Alpha" / "A7S B" / "CARD01_3";
  std::string good(kGoodSession);
  // The line must occur in the text: std::string::erase throws when find hands it npos.
  auto without = [&](std::string_view line) {
    std::string t = good;
    t.erase(t.find(line), line.size());
    return t;
  };
  // In order: no card, an empty camera, a one-digit month, a layout that does not parse, a byte
  // that is not UTF-8, and a file one byte over the size limit.
  const std::string unusable[] = {
      without("card=CARD01\n"),
      "client=X\ncamera=\ncard=C\ndate=2024-05-01\n",
      "client=X\ncamera=A\ncard=C\ndate=2024-5-01\n",
      "client=X\ncamera=A\ncard=C\ndate=2024-05-01\nlayout={nope}\n",
      "client=X\ncamera=A\ncard=C\ndate=2024-05-01\n\xFF\n",
      std::string(kMaxMarkerBytes + 1, '\n'),
  };
  for (const auto& text : unusable) {
    put_marker(f, kSessionName, text);
    auto s = read_session_file(root, f);
    ASSERT_TRUE(s) << text;
    EXPECT_EQ(s->client, "Acme") << text;  // from the path, not the file
    EXPECT_EQ(s->date, "2024-05-01");
    EXPECT_EQ(s->project, "Alpha");
    EXPECT_EQ(s->camera, "A7S B");
    EXPECT_EQ(s->label, "");
    EXPECT_EQ(s->card, "CARD01");
    EXPECT_EQ(s->contents, Contents::kFull);
  }
}

TEST(SessionFile, InferenceFromThePath) {
  TempDir tmp;
  fs::path r = tmp / "R";
  // No marker is written in this test, so the reader has only the path to go on.
  auto infer = [&](const fs::path& rel) { return read_session_file(r, r / rel); };
  auto s = infer("2024-05-01/A7S/CARD01");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->client, "");
  EXPECT_EQ(s->project, "");
  EXPECT_EQ(s->card, "CARD01");
  struct Card {
    const char* level;
    const char* card;
  } cards[] = {{"CARD01_2", "CARD01"}, {"A_1_2", "A_1"}, {"CARD_A", "CARD_A"},
               {"CARD_", "CARD_"},     {"_12", "_12"},   {"C_12x", "C_12x"}};
  for (const auto& c : cards) {
    EXPECT_EQ(infer(fs::path("2024-05-01") / "A7S" / c.level)->card, c.card) << c.level;
  }
  // Refused in turn: an underscore with no project after it, a second level that is no date, five
  // levels, two levels, and a well-formed path outside the root.
  EXPECT_FALSE(infer("2024-05-01_/A7S/CARD01"));
  EXPECT_FALSE(infer("Acme/Shoot/A7S/CARD01"));
  EXPECT_FALSE(infer("a/2024-05-01/A7S/CARD01/deeper"));
  EXPECT_FALSE(infer("A7S/CARD01"));
  EXPECT_FALSE(read_session_file(r, tmp / "elsewhere" / "2024-05-01" / "A7S" / "CARD01"));
}

TEST(SessionFile, ContentsWithoutAFile) {
  TempDir tmp;
  // Neither a marker nor a lock file exists, so recorded_contents gives none and the default takes
  // over.
  EXPECT_EQ(read_session_contents(tmp / "nothing"), "full");
}

TEST(ParseDate, Forms) {
  // The 31st of February and the year 0000 pass, because a day is held against 31 in every month
  // and the year need only be digits.
  for (auto d : {"2024-02-31", "0000-01-01", "2024-12-31"}) EXPECT_TRUE(parse_date(d)) << d;
  // The full-width digits take three bytes each, which makes that text 18 bytes long, so the
  // length test refuses it.
  for (auto d : {"2024-13-01", "2024-1-01", "2024/01/01", "2024-00-10", "2024-01-00", "2024-01-32",
                 "2024-01-011", "", "２０２４-01-01"}) {
    EXPECT_FALSE(parse_date(d)) << d;
  }
}

}  // namespace
}  // namespace kivo::card

/*
 * Checks the files page from the bottom up: parsing, sorting and size rounding on literal input,
 * then whole pages and ProofReader on card folders written to a temporary directory. The page
 * tests fill a SessionReport by hand and search the returned markup, so the expected strings
 * follow the page's exact tags and classes. A card's folder is tied to a destination by position:
 * entry i of card_dirs belongs to destination i. Where one reader serves several read_card_files
 * calls, their order matters, because it remembers the folders it has read and the bytes it has
 * listed.
 */
#include "report/files_page.h"

#include <gtest/gtest.h>

#include "report/report_page.h"
#include "testing/temp_dir.h"

namespace kivo::report {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(FilesPage, ChecksumRows) {
  // The last three fields keep their defaults in cases that must not parse, since the loop leaves
  // before comparing them.
  struct Case {
    const char* line;
    bool parses;
    const char* path = "";
    std::uint64_t size = 0;
    bool verified = false;
  };
  // A closing quote must be followed directly by a comma, while a quote inside an unquoted path is
  // plain text. Sizes are whole numbers up to 2^64 - 1: 18446744073709551615 parses, and one more
  // drops the row instead of wrapping to 0. The verified field must be present but may be empty,
  // and anything other than "yes", in either case and with blanks around it, counts as not
  // verified.
  const Case cases[] = {
      {"A001.MP4,100,abc,2024,yes", true, "A001.MP4", 100, true},
      {R"("DCIM/a,b.MP4",7,h,t,yes)", true, "DCIM/a,b.MP4", 7, true},
      {R"("say ""hi"".wav",1,h,t,YES)", true, "say \"hi\".wav", 1, true},
      {R"("x.MP4"x,1,h,t,yes)", false},
      {R"("x.MP4",1,h,t,yes)", true, "x.MP4", 1, true},
      {R"("never closed,1,h,t,yes)", false},
      {R"("closed at the end")", false},
      {"plain\"quote,1,h,t,yes", true, "plain\"quote", 1, true},
      {"a, +42 ,h,t, Yes ", true, "a", 42, true},
      {"a,-1,h,t,yes", false},
      {"a,1.5,h,t,yes", false},
      {"a,18446744073709551615,h,t,yes", true, "a", 18446744073709551615ull, true},
      {"a,18446744073709551616,h,t,yes", false},
      {"a,,h,t,yes", false},
      {"a,1,h,t,", true, "a", 1, false},
      {"a,1,h,t", false},
      {"a,1,h,t,NO", true, "a", 1, false},
      {"a,1,h,t,true", true, "a", 1, false},
      {"a,1,h,t,y", true, "a", 1, false},
      {"a,1,h,t,yess", true, "a", 1, false},
      {"a,1,h,t,yes,extra", true, "a", 1, true},
      {"no comma at all", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto row = parse_checksums_row(c.line);
    ASSERT_EQ(row.has_value(), c.parses);
    if (!row) continue;
    EXPECT_EQ(row->path, c.path);
    EXPECT_EQ(row->size, c.size);
    EXPECT_EQ(row->verified, c.verified);
  }
}

TEST(FilesPage, ListsSkipTheFirstLineAndCarriageReturns) {
  // The first line would parse as a row for "a", which shows that it is skipped by position and
  // not by content. "bad" has no comma and is dropped, leaving "b" and "c".
  auto rows = read_checksums_csv("a,1,h,t,yes\r\nb,2,h,t,yes\r\nbad\r\nc,3,h,t,no\n");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].path, "b");
  EXPECT_TRUE(rows[0].verified);
  EXPECT_EQ(rows[1].path, "c");
  EXPECT_TRUE(read_checksums_csv("path,size,hash,modified,verified\n").empty());

  // The mark must end the line exactly: the blank after it keeps C.BIN out, while D counts
  // although no line feed closes the text.
  EXPECT_EQ(read_left_on_card("x\t/CARD/x\r\nA/B.XML\t(left on the card)\r\n"
                              "C.BIN\t(left on the card) \nD\t(left on the card)"),
            (std::vector<std::string>{"A/B.XML", "D"}));
}

TEST(FilesPage, SortIsByBytesAndStable) {
  // The sizes serve as tags for the starting positions. Capital "B" sorts before "a" by byte
  // value, "a" before the longer "a/x", and the two "b" rows keep their order, 1 before 5.
  std::vector<FileRow> rows = {
      {"b", 1, true}, {"a/x", 2, true}, {"B", 3, true}, {"a", 4, true}, {"b", 5, true}};
  std::vector<const FileRow*> refs;
  for (const auto& r : rows) refs.push_back(&r);
  sort_file_rows(refs);
  std::vector<std::uint64_t> order;
  for (auto* r : refs) order.push_back(r->size);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{3, 4, 2, 1, 5}));
}

TEST(FilesPage, SizeTextRoundsHalfToEven) {
  // The unit is chosen before rounding, so one byte short of 2^20 reads "1024 KB" and not "1 MB".
  // Halves go to the even neighbour: 2560 bytes are 2.5 KB and give 2, 3584 are 3.5 KB and give 4.
  // A single byte still shows as 1 KB, so that "0 KB" means empty.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 KB"},
      {1, "1 KB"},
      {1536, "2 KB"},
      {2560, "2 KB"},
      {3584, "4 KB"},
      {(1u << 20) - 1, "1024 KB"},
      {1u << 20, "1 MB"},
      {(1ull << 30) - 1, "1024 MB"},
      {1ull << 30, "1.0 GB"},
      {(1ull << 30) * 3 / 2, "1.5 GB"},
      {(1ull << 30) * 5 / 4, "1.2 GB"},  // exactly 1.25
      {(1ull << 30) * 7 / 4, "1.8 GB"},
      {18446744073709551615ull, "17179869184.0 GB"},
  };
  for (auto [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

// A card folder in its own temporary directory. tmp must stay declared before dir, which is
// initialised from it. proof() may be called again to replace the checksum list; an empty tsv
// writes no path list and leaves an earlier one in place.
struct Card {
  TempDir tmp;
  std::filesystem::path dir = tmp / "CARD_A";
  void proof(const std::string& csv, const std::string& tsv = "") {
    std::filesystem::create_directories(dir / "_verification");
    write_file(dir / "_verification" / "checksums.csv", csv);
    if (!tsv.empty()) write_file(dir / "_verification" / "paths.tsv", tsv);
  }
};

TEST(FilesPage, GroupsByMediaKindWithLeftOnCardRows) {
  Card card;
  // The sizes add up to 4619 bytes, about 4.5 KB, which the card header shows as 5 KB.
  // "X.MP4/README" and ".mp4" belong under other files: the first has its extension on the folder,
  // the second is a name that merely starts with a dot.
  card.proof(
      "path,size,xxh3,modified,verified\n"
      "CLIP/B.MP4,2048,h,t,yes\n"
      "CLIP/A.MP4,1024,h,t,no\n"
      "DCIM/IMG.ARW,1536,h,t,Yes\n"
      "SOUND.WAV,1,h,t,yes\n"
      "notes.txt,0,h,t,yes\n"
      "X.MP4/README,5,h,t,yes\n"
      ".mp4,5,h,t,yes\n",
      "PRIVATE/M.XML\t(left on the card)\n");
  SessionReport s;
  s.destinations = {{"Shuttle <1>", "/d", "verified", "", {}}};
  // A002 has a blank folder and A003 has none for this destination, so neither may appear on the
  // page.
  s.cards = {{"A001", "Cam <b>", 0, 0, 0, 0, "", {card.dir.string()}, false, 0, "", ""},
             {"A002", "Cam", 0, 0, 0, 0, "", {"  "}, false, 0, "", ""},
             {"A003", "Cam", 0, 0, 0, 0, "", {}, false, 0, "", ""}};
  std::string page = files_page(s, 0);
  EXPECT_NE(
      page.find("<div class=\"sec\"><span>Files on <bdi>Shuttle &lt;1&gt;</bdi></span></div>"),
      std::string::npos);
  EXPECT_NE(
      page.find(
          "<span class=\"cs\"><bdi>Cam &lt;b&gt;</bdi></span><span class=\"cs mono tot\">7 files · "
          "5 KB</span>"),
      std::string::npos)
      << page;
  // Video sorted by path, then photos, audio, other files; a folder's extension does not count.
  const std::string order[] = {
      "<span>Video</span><span>2</span>", outside_path_html("CLIP/A.MP4"),
      outside_path_html("CLIP/B.MP4"),    "<span>Photos</span><span>1</span>",
      outside_path_html("DCIM/IMG.ARW"),  "<span>Audio</span><span>1</span>",
      outside_path_html("SOUND.WAV"),     "<span>Other files</span><span>3</span>",
      outside_path_html(".mp4"),          outside_path_html("X.MP4/README"),
      outside_path_html("notes.txt"),     "<span>Left on the card, by choice</span><span>1</span>",
      outside_path_html("PRIVATE/M.XML")};
  // Each search starts at the previous match, so a part that is present but too early on the page
  // fails as well.
  std::size_t at = 0;
  for (const std::string& part : order) {
    std::size_t next = page.find(part, at);
    ASSERT_NE(next, std::string::npos) << part;
    at = next;
  }
  EXPECT_NE(page.find(outside_path_html("CLIP/A.MP4") +
                      "</span><span class=\"fs mono\">1 KB</span><span class=\"fv\" "
                      "style=\"color:#c0392b\">not verified</span>"),
            std::string::npos);
  EXPECT_EQ(page.find("A002"), std::string::npos);
  EXPECT_EQ(page.find("A003"), std::string::npos);

  // Past the destination list the page is labelled "this drive"; no folder there: no page.
  s.cards[0].card_dirs = {"", card.dir.string()};
  EXPECT_NE(files_page(s, 1).find("Files on this drive"), std::string::npos);
  // The card's folder for destination 0 is now the empty string, which leaves nothing to list.
  EXPECT_EQ(files_page(s, 0), "");
}

// However many cards and destinations name one card folder, and however they spell it, its proof
// files are read once per report and listed once on a page.
TEST(FilesPage, AProofFolderIsReadOnceAndListedOnce) {
  Card card, other;
  card.proof("path,size,xxh3,modified,verified\nA.MP4,5,h,t,yes\nB.MP4,5,h,t,no\n");
  other.proof("path,size,xxh3,modified,verified\nC.MP4,5,h,t,yes\n");
  // The link gives the folder a path that shares no spelling with the others, so comparing
  // cleaned-up path text would not be enough to recognise it.
  std::filesystem::create_directory_symlink(card.dir, card.tmp / "link");
  const std::string spellings[] = {card.dir.string(), card.dir.string() + "/",
                                   card.dir.string() + "/.", (card.tmp / "link").string()};
  SessionReport s;
  s.destinations = {{"One", "/d1", "verified", "", {}}, {"Two", "/d2", "verified", "", {}}};
  // Each of the four spellings is used by 64 cards, and on both destinations. The first card in
  // order is the one that gets listed.
  for (int i = 0; i < 256; ++i) {
    const std::string& dir = spellings[i % 4];
    s.cards.push_back(
        {"C" + std::to_string(i), "Cam", 0, 0, 0, 0, "", {dir, dir}, false, 0, "", ""});
  }
  // This card has a folder on the second destination alone, so the first page lists one card and
  // the second page two.
  s.cards.push_back({"Other", "Cam", 0, 0, 0, 0, "", {"", other.dir.string()}, false, 0, "", ""});
  ProofReader reader;
  auto first = read_card_files(s, 0, reader);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].card, &s.cards[0]);
  EXPECT_FALSE(first[0].proof->all_verified);
  // Gone from the disk now: the second page still lists what the report read.
  std::filesystem::remove(card.dir / "_verification" / "checksums.csv");
  auto second = read_card_files(s, 1, reader);
  ASSERT_EQ(second.size(), 2u);
  // Equal pointers show that the second page got the very object read for the first, not a fresh
  // read with the same content.
  EXPECT_EQ(second[0].proof, first[0].proof);
  EXPECT_EQ(second[1].card, &s.cards.back());
  const std::string page = files_page(s, 1, second);
  std::size_t headers = 0;
  for (std::size_t at = 0; (at = page.find("class=\"fcard\"", at)) != std::string::npos; ++at) {
    ++headers;
  }
  EXPECT_EQ(headers, 2u);
}

// Every page that lists a card counts its rows again, against one bound for the whole report: a
// card past it is left out of that page, a smaller one still fits, and a list whose rows alone pass
// the bound is never held.
TEST(FilesPage, AReportListsRowsWithinItsBound) {
  // Rows with an empty path keep the text tiny against its markup: 600,000 rows of 6 bytes are
  // about 3.6 MB, far below kReportProofBytes, so it is the markup bound that turns the huge list
  // away.
  auto rows = [](std::size_t n) {
    std::string csv = "file,size_bytes,xxh3_128,modified_utc,verified\n";
    for (std::size_t i = 0; i < n; ++i) csv += ",0,,,\n";
    return csv;
  };
  Card big, small, huge;
  big.proof(rows(80'000));
  small.proof(rows(10));
  huge.proof(rows(600'000));
  SessionReport s;
  for (int i = 0; i < 12; ++i) s.destinations.push_back({"D", "/d", "verified", "", {}});
  const std::vector<std::string> big_dirs(12, big.dir.string()), small_dirs(12, small.dir.string()),
      huge_dirs(12, huge.dir.string());
  // HUGE comes first so that its refusal is shown to use up nothing that BIG and SMALL need.
  s.cards = {{"HUGE", "Cam", 0, 0, 0, 0, "", huge_dirs, false, 0, "", ""},
             {"BIG", "Cam", 0, 0, 0, 0, "", big_dirs, false, 0, "", ""},
             {"SMALL", "Cam", 0, 0, 0, 0, "", small_dirs, false, 0, "", ""}};
  ProofReader reader;
  std::uint64_t listed = 0;
  std::vector<std::vector<std::string>> pages;
  for (std::size_t i = 0; i < s.destinations.size(); ++i) {
    pages.emplace_back();
    for (const CardFiles& files : read_card_files(s, i, reader)) {
      pages.back().push_back(files.card->name);
      // Adds up the same cost outside the reader, rows plus the fixed amount per card, to check
      // its count independently.
      listed += files.proof->markup + kListedCardBytes;
    }
  }
  EXPECT_LE(listed, kReportListedBytes);
  EXPECT_EQ(reader.read(huge.dir.string()), nullptr);
  EXPECT_EQ(pages.front(), (std::vector<std::string>{"BIG", "SMALL"}));
  // By the last page BIG no longer fits in what is left, but SMALL, which comes after it, is still
  // tried and listed.
  EXPECT_EQ(pages.back(), std::vector<std::string>{"SMALL"});
  // Half the bound is 32 MiB, so BIG's markup exceeds 8 MiB. Twelve pages of it would pass 96 MiB,
  // which ensures that the loop really reaches the bound.
  EXPECT_GT(reader.read(big.dir.string())->markup * 4, kReportListedBytes / 2);  // a few pages
}

TEST(FilesPage, UnreadableListsLeaveTheCardOut) {
  Card card;
  // The byte 0xff cannot occur in UTF-8. It stands on a line that would be skipped as a row
  // anyway, yet it makes the whole list unreadable.
  card.proof(std::string("path,size\na,1,h,t,yes\n") + "\xff\n");
  SessionReport s;
  s.cards = {{"A001", "Cam", 0, 0, 0, 0, "", {card.dir.string()}, false, 0, "", ""}};
  EXPECT_EQ(files_page(s, 0), "");  // not UTF-8
  // A list with a header and no rows is still readable, so the card stays on the page with zero
  // files and no bands.
  card.proof("header only\n");
  std::string page = files_page(s, 0);
  EXPECT_NE(page.find("0 files · 0 KB"), std::string::npos);
  EXPECT_EQ(page.find("class=\"band\""), std::string::npos);
}

}  // namespace
}  // namespace kivo::report

/*
 * Builds small sessions in memory, renders one destination's page with the three-argument overload
 * and looks for exact pieces of HTML in the result. The card and session builders give a plain
 * starting point, and a test then overwrites the fields its case is about before rendering. Where
 * proof files matter, a test writes a _verification folder under a temporary directory and points
 * card_dirs at it, so the folder must be complete before the render reads it. The small text
 * helpers are also called directly, and the last test hands a finished page to a real HTML parser.
 */
#include "report/report_page.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "testing/command.h"
#include "testing/temp_dir.h"

namespace kivo::report {
namespace {

using testing::TempDir;
using testing::write_file;

// The clock is fixed so that the UTC fallbacks for the id and the time line have known results,
// 20240501-1020 and 10:20.
const PageContext kContext{"edit-bay", "0.7.16", 1714558830};  // 2024-05-01 10:20:30 UTC

// Takes the card by value and returns the changed copy, so it can wrap a card() call inside a
// table row.
CardLine on_card_only(CardLine c) {
  c.on_card_only = true;
  return c;
}

// Ten files and exactly 1 GiB, which the page prints as "10 files · 1.0 GB". No status or error is
// set here, so a test that needs the card's own outcome assigns them itself. A filtered count
// above zero stands for files left out because they were copied before.
CardLine card(std::string name, std::uint64_t copies, bool no_media = false,
              std::uint64_t filtered = 0) {
  CardLine c;
  c.name = std::move(name);
  c.camera = "FX6";
  c.files = 10;
  c.bytes = 1ull << 30;
  c.verified_copies = copies;
  c.dest_count = 2;
  c.no_media = no_media;
  c.filtered = filtered;
  return c;
}

// The two destinations have different disk ids and both read "verified", so proof rows on either
// one count towards the session's verdict until a test changes a status.
SessionReport session(std::string verdict, std::vector<CardLine> cards) {
  SessionReport s;
  s.client = "Client";
  s.project = "Project";
  s.date = "2024-05-01";
  s.verdict = std::move(verdict);
  s.cards = std::move(cards);
  s.destinations = {{"A", "/a", "verified", "disk:1", {}}, {"B", "/b", "verified", "disk:2", {}}};
  return s;
}

// A case-sensitive byte match over the whole page, styles included. An empty part is found in
// every page, so a caller with an optional text has to test for empty first.
bool has(const std::string& page, std::string_view part) {
  return page.find(part) != std::string::npos;
}

// The rows fix which condition wins when several hold. A failed run beats missing footage, a copy
// on the card's own drive and left-out files; missing footage in turn beats a copy on the card's
// own drive.
TEST(ReportPage, VerdictTable) {
  struct Case {
    const char* what;
    SessionReport s;
    const char* headline;
    const char* colour;
    const char* dial;  // a piece of the dial's path
    const char* redundancy;
    bool guide;
  };
  // Starting points of the icons' strokes, used as fingerprints: a page draws one icon, so finding
  // its fragment tells which was chosen.
  const char* kTick = "M37 51";
  const char* kCross = "M40 40";
  const char* kBang = "M50 36";
  const char* kTwo = "Two verified copies on two independent drives mean";
  const char* kOne = "There is one verified copy";
  const char* kNone = "Not every file verified";
  const char* kCardCrossed = "M39 33";
  const char* kNoneLeft =
      "The only verified copy is on the card's own drive, so formatting the "
      "card leaves no copy of this footage at all.";
  // Headline and dial are chosen separately. Missing footage turns the headline amber, yet the
  // dial still follows the verdict: a tick for "verified", an exclamation mark for "single". The
  // verdict is compared exactly, so "Verified" falls to the cautious one-copy wording even though
  // its card has two copies.
  const Case cases[] = {
      {"safe", session("verified", {card("A", 2), card("B", 2)}), "Safe to <em>format</em>",
       "#1f9d63", kTick, kTwo, false},
      {"no footage but verified", session("verified", {card("A", 2, true)}), "No <em>footage</em>",
       "#b57614", kTick, kTwo, false},
      {"no footage failed", session("failed", {card("A", 0, true)}), "Not <em>verified</em>",
       "#c0392b", kCross, kNone, true},
      {"no footage single", session("single", {card("A", 1, true)}), "No <em>footage</em>",
       "#b57614", kBang, kOne, true},
      {"one copy", session("single", {card("A", 1)}), "<em>One</em> verified copy", "#b57614",
       kBang, kOne, true},
      {"the only copy on the card's own drive", session("single", {on_card_only(card("A", 1))}),
       "No copy <em>off the card</em>", "#b57614", kCardCrossed, kNoneLeft, true},
      {"one card of two with its only copy on its own drive",
       session("single", {card("A", 1), on_card_only(card("B", 1))}),
       "No copy <em>off the card</em>", "#b57614", kCardCrossed,
       "A card whose only verified copy is on its own drive keeps no copy", true},
      {"no footage, on the card's own drive", session("single", {on_card_only(card("A", 1, true))}),
       "No <em>footage</em>", "#b57614", kBang, kOne, true},
      {"on the card's own drive, failed", session("failed", {on_card_only(card("A", 1))}),
       "Not <em>verified</em>", "#c0392b", kCross, kNone, true},
      {"capital Verified is not verified", session("Verified", {card("A", 2)}),
       "<em>One</em> verified copy", "#b57614", kBang, kOne, true},
      {"only new files copied", session("verified", {card("A", 2), card("B", 2, false, 40)}),
       "New files <em>verified</em>", "#b57614", kBang, "The new files have two verified copies",
       false},
      {"only new files, failed", session("failed", {card("A", 0, false, 40)}),
       "Not <em>verified</em>", "#c0392b", kCross, kNone, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string page = render_report_html(c.s, 0, kContext);
    EXPECT_TRUE(has(page, std::string("<h1>") + c.headline + "</h1>"));
    // The closing brace ties the match to the place where the page sets its verdict colour, since
    // the same colour may also appear in a card or destination row.
    EXPECT_TRUE(has(page, std::string("--v:") + c.colour + "}"));
    EXPECT_TRUE(has(page, c.dial));
    EXPECT_TRUE(has(page, c.redundancy));
    // Comparing with the flag checks absence as well as presence. In this table the guide is
    // missing exactly where the verdict is "verified".
    EXPECT_EQ(has(page, "Read the short guide"), c.guide);
  }
}

// A card whose only copy formatting it erases is never told to go ahead, in the lede or
// anywhere else on the page.
TEST(ReportPage, ACopyOnlyOnTheCardsOwnDriveLeavesNoCopyOnceFormatted) {
  struct Case {
    std::vector<CardLine> cards;
    // The wording depends on how many cards are affected: a lone card gets the singular text,
    // while two out of three give "2 of the 3 cards".
    const char* lede;
  } cases[] = {
      {{on_card_only(card("A", 1))},
       "The footage verified only on the card's own drive, so there is no copy anywhere else. "
       "Formatting the card erases that copy too and leaves <b>no copy at all</b>: do not format "
       "it until the footage is verified on another drive."},
      {{card("A", 1), on_card_only(card("B", 1)), on_card_only(card("C", 1))},
       "<b>2 of the 3 cards</b> verified only on their own drive, so formatting such a card "
       "leaves <b>no copy at all</b> of its footage: do not format them until the footage is "
       "verified on another drive."},
  };
  for (const Case& c : cases) {
    std::string page = render_report_html(session("single", c.cards), 0, kContext);
    EXPECT_TRUE(has(page, c.lede)) << c.lede;
    // These phrases come from the ordinary one-copy page. The cards are still "single", so this
    // catches a branch that changes the headline but leaves the reassuring text elsewhere.
    for (const char* promise : {"go ahead", "good copy", "your call", "One</em> verified copy",
                                "There is one verified copy"}) {
      EXPECT_FALSE(has(page, promise)) << promise;
    }
  }
  // A real copy on another drive keeps the one-copy words.
  EXPECT_TRUE(has(render_report_html(session("single", {card("A", 1)}), 0, kContext),
                  "Formatting the card is your call"));
}

// Card A is complete and B left out 40 files. One such card is enough to withhold clearance from
// the whole page, because the headline speaks for all the cards together.
TEST(ReportPage, OnlyNewFilesNeverClearsACardToFormat) {
  std::string page =
      render_report_html(session("verified", {card("A", 2), card("B", 2, false, 40)}), 0, kContext);
  EXPECT_FALSE(has(page, "Safe to"));
  EXPECT_FALSE(has(page, "safely formatted"));
  EXPECT_FALSE(has(page, "cannot lose this footage"));
  EXPECT_TRUE(has(page, "the cards are not cleared to format"));
  // The count is the card's filtered value, and the sentence says "this card" because it belongs
  // to B's row, not to the run as a whole.
  EXPECT_TRUE(has(page,
                  "Only new files were copied: 40 files already copied before were left "
                  "out, so this card is not cleared to format."));
}

// A files page marks a file "not verified" on a destination the verdict counted: the headline,
// dial and notes of every page of the session then say no more than those rows, so the pages of
// the two drives agree.
TEST(ReportPage, RowsThatContradictTheVerdictWin) {
  TempDir tmp;
  // Writes a two-row proof folder in which C0001.MP4 passes and C0002.MP4 carries the given mark.
  // It returns the folder's path, ready to be used as a card_dirs entry.
  auto proof = [&](const char* name, const char* second_mark) {
    auto dir = tmp / name;
    write_file(
        dir / "_verification" / "checksums.csv",
        std::string("path,size,hash,modified,verified\nC0001.MP4,5,h,t,yes\nC0002.MP4,5,h,t,") +
            second_mark + "\n");
    return dir.string();
  };
  // The upper-case "NO" also checks that the mark is read without regard to case: its row must
  // still come out as not verified.
  const std::string bad = proof("bad", "NO"), good = proof("good", "yes");
  struct Case {
    const char* what;
    std::string verdict, first_status;
    // Runs parallel to the destinations: entry 0 is the card's folder on the first drive, entry 1
    // its folder on the second.
    std::vector<std::string> card_dirs;
    const char* headline;  // on both pages
  } cases[] = {
      {"verified, the first drive's rows say no",
       "verified",
       "verified",
       {bad, good},
       "Not <em>verified</em>"},
      {"verified, the second drive's rows say no",
       "verified",
       "verified",
       {good, bad},
       "Not <em>verified</em>"},
      {"single, rows say no", "single", "verified", {bad, good}, "Not <em>verified</em>"},
      {"a destination the verdict did not count",
       "verified",
       "failed",
       {bad, good},
       "Safe to <em>format</em>"},
      {"every row says yes", "verified", "verified", {good, good}, "Safe to <em>format</em>"},
  };
  for (const Case& c : cases) {
    // The copy count is kept in step with the verdict, two for "verified" and one for "single", so
    // the proof rows are the one thing that can contradict it.
    SessionReport s = session(c.verdict, {card("A", c.verdict == "verified" ? 2 : 1)});
    // A first status of "failed" takes that drive out of the comparison. Its page still shows the
    // bad row, but the run's "verified" stands because the verdict never relied on that drive.
    s.destinations[0].status = c.first_status;
    s.cards[0].card_dirs = c.card_dirs;
    // This note says a file did not verify, which would clash with a "verified" headline. It is
    // therefore expected on the lowered pages and left out of the others.
    s.notes = {"A: C0002.MP4 did not verify on A"};
    // Derived from the expected headline so that one column drives the verdict, the dial, the
    // redundancy text and the note. They have to change together.
    const bool downgraded = std::string(c.headline) == "Not <em>verified</em>";
    EXPECT_EQ(session_verdict(s), downgraded ? "failed" : c.verdict) << c.what;
    for (std::size_t index : {0u, 1u}) {
      SCOPED_TRACE(std::string(c.what) + ", page " + std::to_string(index));
      std::string page = render_report_html(s, index, kContext);
      EXPECT_TRUE(has(page, std::string("<h1>") + c.headline + "</h1>"));
      EXPECT_EQ(has(page, "M40 40"), downgraded);  // the cross
      EXPECT_EQ(has(page, "cannot lose this footage"), !downgraded && c.verdict == "verified");
      EXPECT_EQ(has(page, "<li><bdi>A</bdi>: C0002.MP4 did not verify on A</li>"), downgraded);
      // The rows stay local even though the verdict is shared. With {bad, good}, page 1 says "Not
      // verified" at the top but has no such row, because its own drive's files passed.
      EXPECT_EQ(has(page, "not verified</span>"), c.card_dirs[index] == bad);
    }
  }
}

// Covers the counts where grammar changes: zero takes the plural, one takes the singular, and the
// no-footage text switches from "the card" to "the 3 cards".
TEST(ReportPage, LedesCountCards) {
  EXPECT_TRUE(
      has(render_report_html(session("verified", {}), 0, kContext), "All <b>0 cards</b> verified"));
  EXPECT_TRUE(has(render_report_html(session("verified", {card("A", 2)}), 0, kContext),
                  "All <b>1 card</b> verified"));
  EXPECT_TRUE(has(render_report_html(session("single", {card("A", 1, true)}), 0, kContext),
                  "Nothing on the card was"));
  EXPECT_TRUE(has(render_report_html(session("single", {card("A", 1, true), card("B", 1, true),
                                                        card("C", 1, true)}),
                                     0, kContext),
                  "Nothing on the 3 cards was"));
  // A session without cards must still render, with zero totals and a size in KB.
  std::string empty = render_report_html(session("verified", {}), 0, kContext);
  EXPECT_TRUE(has(empty, "<b>0</b> file checksums"));
  EXPECT_TRUE(has(empty, "0 files · 0 KB"));
}

TEST(ReportPage, IdTimeAndPaper) {
  // With the clock at 0 a fallback would give a 1970 date, so this result can come only from the
  // stamp. The seconds are dropped: 123456 becomes 1234.
  EXPECT_EQ(page_report_id("20240501-123456", 0), "KIVO-20240501-1234");
  // The dashed stamp has the wrong shape and is discarded whole. The result shows the clock's
  // 1020, not the 1234 that could have been picked out of it.
  EXPECT_EQ(page_report_id("2024-05-01 12:34", kContext.now), "KIVO-20240501-1020");
  EXPECT_EQ(page_time_line("  1 May 2024 · 12:20 CEST ", 0), "1 May 2024 · 12:20 CEST");
  // Blanks alone trim to nothing and count as no local time, so the clock is used and labelled
  // UTC.
  EXPECT_EQ(page_time_line("   ", kContext.now), "1 May 2024 · 10:20 UTC");
  for (const char* p : {"letter", " Letter ", "LETTER"}) EXPECT_EQ(page_paper(p), "letter") << p;
  // The whole trimmed text has to be the word, so "us letter" and "letters" fall back to A4 just
  // as an empty setting does.
  for (const char* p : {"letters", "us letter", "", "a4"}) EXPECT_EQ(page_paper(p), "A4") << p;
  SessionReport s = session("verified", {});
  // Passed untrimmed on purpose: the render itself has to normalise the paper before it reaches
  // the page rule.
  s.paper = " Letter";
  EXPECT_TRUE(has(render_report_html(s, 0, kContext), "@page{size:letter;margin:12mm}"));
}

// One page carries many independent row variants. The totals add up across the cards: 10 + 10 + 1
// files, and 1 GiB + 1 GiB + 6 MiB, which rounds to 2.0 GB.
TEST(ReportPage, RowsAndGrid) {
  SessionReport s = session("single", {card("A", 1), card("B", 2), card("C", 1)});
  s.cards[2].camera = "";
  // One small file: counted as files, as the files page counts them, and in MB, not 0.0 GB.
  s.cards[2].files = 1;
  s.cards[2].bytes = 6 << 20;
  s.cards[1].folder = "CLIPS";
  // Each destination has a different kind of storage id: a drive letter, a network host, a bare
  // word with no value after it, and a mount point. The second also has an unknown state
  // containing markup, which must be shown as escaped text.
  s.destinations = {{"A", "/a", "partial", "letter:E", {}},
                    {"N", "/n", "odd <state>", "hostip:10.0.0.1", {}},
                    {"S", "/s", "failed", "disk", {}},
                    {"M", "/dev/shm/x", "verified", "letter:/dev/shm", {}}};
  s.client = "";
  s.notes = {"A: it's slow"};
  s.contents = "media";
  std::string page = render_report_html(s, 0, kContext);
  // The whole cell is matched. Two cards share FX6 and the third has no camera, so this checks
  // that duplicates are merged and blanks leave no gap.
  EXPECT_TRUE(has(page, "<div class=\"v\"><bdi>FX6</bdi></div>"));
  EXPECT_TRUE(has(page, "<div class=\"k\">Client</div><div class=\"v\">-</div>"));
  EXPECT_TRUE(has(page, "<div class=\"v mono\"><bdi>edit-bay</bdi></div>"));
  EXPECT_TRUE(has(page, ">drive E:<"));
  // A mount point is a path: no colon after it.
  EXPECT_TRUE(has(page, ">drive <bdi dir=\"ltr\">/<bdi>dev</bdi>/<bdi>shm</bdi></bdi><"));
  EXPECT_TRUE(has(page, "network host"));
  EXPECT_TRUE(has(page, ">storage<"));
  EXPECT_TRUE(has(page, "</span>odd &lt;state&gt;</span>"));
  EXPECT_TRUE(has(page, "color:#8a8a90"));
  // This run is "single", yet the two-copy card keeps its green mark: the colour belongs to the
  // card, not to the session.
  EXPECT_TRUE(has(page, "<span class=\"ck\" style=\"color:#b57614\">✓×1</span>"));
  EXPECT_TRUE(has(page, "<span class=\"ck\" style=\"color:#1f9d63\">✓×2</span>"));
  EXPECT_TRUE(has(page, "Clips in <span><bdi dir=\"ltr\"><bdi>CLIPS</bdi></bdi></span>"));
  EXPECT_TRUE(has(page, "10 files · 1.0 GB"));
  EXPECT_TRUE(has(page, "1 file · 6 MB"));
  EXPECT_TRUE(has(page, "21 files · 2.0 GB"));
  EXPECT_TRUE(has(page, "<li><bdi>A</bdi>: it's slow</li>"));
  // With contents set to "media" the page states how many files stayed on the cards, even when
  // that number is zero.
  EXPECT_TRUE(has(page, "<b>0 files were left on the cards</b>"));
  EXPECT_TRUE(has(page, "free card offloading for Mac, Windows and Linux"));
}

// Right-to-left overrides (U+202E) in every kind of outside name and in path components: each
// stays inside the <bdi> of its own name, and no <bdi> holds a separator of a path.
TEST(ReportPage, EachOutsideNameAndPathComponentIsIsolated) {
  // The second string is U+2069, the character that closes an isolate. Inside a name it would end
  // the isolation early, so it has to be removed, while the override may stay.
  const std::string rlo = "\xE2\x80\xAE", pdi = "\xE2\x81\xA9";
  TempDir tmp;
  auto dir = tmp / ("B" + rlo + "001-xyz");
  std::filesystem::create_directories(dir / "_verification");
  write_file(
      dir / "_verification" / "checksums.csv",
      "path,size,hash,modified,verified\nDCIM/100" + rlo + "PILC/C" + rlo + "4PM.1000,5,h,t,yes\n");
  // Adds a file that was left on the card, so that list's paths are checked as well as the
  // verified files.
  write_file(dir / "_verification" / "paths.tsv",
             "PRIVATE/" + rlo + "LMX.1M\t(left on the card)\n");
  SessionReport s = session("single", {card("B" + rlo + "001-xyz", 1), card("A" + pdi + "2", 1)});
  s.client = "Nord" + rlo + "tsew";
  s.project = "Day" + rlo + "1";
  s.cards[0].camera = "FX" + rlo + "6-enu";
  s.cards[0].folder = "/media/ana/Shuttle " + rlo + "B-evird/B" + rlo + "001-xyz";
  s.cards[0].card_dirs = {dir.string()};
  s.cards[1].no_media = true;
  s.destinations = {{"Shuttle " + rlo + "B-evird",
                     "/media/ana/Shuttle " + rlo + "B-evird",
                     "verified",
                     "letter:/media/" + rlo + "x",
                     {}}};
  // mark_name shows where the path begins and ends inside the sentence, so the page can isolate
  // the path's components and leave the surrounding quotes outside.
  s.notes = {"B" + rlo + "001-xyz: 1 file did not verify on '" +
             mark_name("/media/ana/Shuttle " + rlo + "B-evird") + "'"};
  const PageContext context{"bay" + rlo + "2", "0.7.16", kContext.now};
  std::string page = render_report_html(s, 0, context);

  EXPECT_TRUE(has(page, "<span class=\"cn\"><bdi>B" + rlo +
                            "001-xyz</bdi></span> <span class=\"cs\"><bdi>FX" + rlo +
                            "6-enu</bdi></span>"));
  EXPECT_TRUE(
      has(page, "/<bdi>Shuttle " + rlo + "B-evird</bdi>/<bdi>B" + rlo + "001-xyz</bdi></bdi>"));
  EXPECT_TRUE(has(page, "<bdi dir=\"ltr\"><bdi>DCIM</bdi>/<bdi>100" + rlo + "PILC</bdi>/<bdi>C" +
                            rlo + "4PM.1000</bdi></bdi>"));
  EXPECT_TRUE(has(page, "<li><bdi>B" + rlo +
                            "001-xyz</bdi>: 1 file did not verify on '<bdi "
                            "dir=\"ltr\">/<bdi>media</bdi>/<bdi>ana</bdi>/<bdi>Shuttle " +
                            rlo + "B-evird</bdi></bdi>'</li>"));
  EXPECT_TRUE(has(page, "<bdi>A2</bdi>"));  // an isolate mark of its own would end the <bdi> early
  // Every innermost <bdi> holds one name: no markup, no "/". Without them no override is left.
  std::string rest = page;
  std::size_t names = 0;
  // Matches just the bare tag, so the left-to-right wrappers around whole paths are skipped and
  // the names inside them are taken one by one. Each pass erases what it found, which is why
  // searching from the start again still ends.
  for (std::size_t at; (at = rest.find("<bdi>")) != std::string::npos; ++names) {
    const std::size_t end = rest.find("</bdi>", at);
    // Must stop the test here: the substr and erase below would compute nonsense lengths from
    // npos.
    ASSERT_NE(end, std::string::npos);
    const std::string name = rest.substr(at + 5, end - at - 5);
    // find_first_of looks for either character, not the pair, so a lone slash fails too. That is
    // what shows a path was split at its separators.
    EXPECT_EQ(name.find_first_of("</"), std::string::npos) << name;
    rest.erase(at, end + 6 - at);
  }
  // Client, project, cameras (2), operator; destination name, path (3), storage (2); card rows
  // (4); clips folder (4); the no-footage list; the note's card and the path it quotes (3); files
  // page: its label, the card (2), the file (3) and the file left on the card (2).
  EXPECT_EQ(names, 32u);
  // With the isolated names cut out, a remaining override would have come from text placed on the
  // page outside an isolate.
  EXPECT_FALSE(has(rest, rlo));
  EXPECT_FALSE(has(page, pdi));
}

// The names a native message marked are isolated by where the marks put them, whatever quotes
// or bidi controls they hold: in the "What to check" list and in a failed card's reason line.
TEST(ReportPage, MarkedNamesInNotesAndErrorsStayInTheirIsolates) {
  const std::string rlo = "\xE2\x80\xAE";
  // The names contain the same quote characters that surround them in the sentence. Splitting on
  // quotes would cut "Bob's" in two, so the result depends on the marks alone.
  const std::string bob = "/m/Bob's " + rlo + "drive", other = "/m/x \"y\" 'z" + rlo;
  SessionReport s = session("failed", {card("A001", 0)});
  s.notes = {"A001: destinations '" + mark_name(bob) + "' and '" + mark_name(other) +
             "' are on the same drive - not true redundancy, so the result stays amber"};
  s.cards[0].status = "failed";
  // The quoted ".." carries no marks and has to stay plain text, while the marked camera name
  // right after it is isolated.
  s.cards[0].error =
      "Nothing was copied (camera must not contain '..': '" + mark_name("FX" + rlo + "..6") + "')";
  const std::string page = render_report_html(s, 0, kContext);
  EXPECT_TRUE(has(
      page, "<li><bdi>A001</bdi>: destinations '<bdi dir=\"ltr\">/<bdi>m</bdi>/<bdi>Bob's " + rlo +
                "drive</bdi></bdi>' and '<bdi dir=\"ltr\">/<bdi>m</bdi>/<bdi>x &quot;y&quot; 'z" +
                rlo +
                "</bdi></bdi>' are on the same drive - not true redundancy, so the result stays "
                "amber</li>"))
      << page;
  EXPECT_TRUE(has(page,
                  "<div class=\"cwhy\">Nothing was copied (camera must not contain '..': '<bdi "
                  "dir=\"ltr\"><bdi>FX" +
                      rlo + "..6</bdi></bdi>')</div>"));
  // No mark is left in the page: a stored report holds plain text.
  EXPECT_FALSE(has(page, "\xE2\x81\xA8"));
  EXPECT_FALSE(has(page, "\xE2\x81\xA9"));
}

// A card with no verified copy reads failed, in red, with why; a copy's mark is green only for a
// verified card.
TEST(ReportPage, AFailedCardReadsFailedWithItsReason) {
  struct Case {
    const char* what;
    std::string status, error;
    std::uint64_t copies, files;
    // Decides whether the reason points to "What to check": the pointer makes sense only if a note
    // about this card is there to be read.
    bool noted;
    std::string mark, why;
  } cases[] = {
      {"failed with a result", "failed", "", 0, 10, true,
       "<span class=\"ck\" style=\"color:#c0392b\">Failed</span>",
       "<div class=\"cwhy\">No destination holds a verified copy of this card: see What to "
       "check.</div>"},
      {"failed, its proof files missing", "failed", "", 2, 10, false,
       "<span class=\"ck\" style=\"color:#c0392b\">Failed</span>",
       "<div class=\"cwhy\">No destination holds a verified copy of this card.</div>"},
      {"failed with an error", "failed", "Could not read the card", 0, 0, false,
       "<span class=\"ck\" style=\"color:#c0392b\">Failed</span>",
       "<div class=\"cwhy\">Could not read the card</div>"},
      {"an empty card", "failed", "", 0, 0, false,
       "<span class=\"ck\" style=\"color:#c0392b\">Failed</span>",
       "<div class=\"cwhy\">Nothing was verified on this run.</div>"},
      {"no verdict given, no copy", "", "", 0, 10, false,
       "<span class=\"ck\" style=\"color:#c0392b\">Failed</span>",
       "<div class=\"cwhy\">No destination holds a verified copy of this card.</div>"},
      {"single on one drive twice", "single", "", 2, 10, false,
       "<span class=\"ck\" style=\"color:#b57614\">✓×2</span>", ""},
      {"verified", "verified", "", 2, 10, false,
       "<span class=\"ck\" style=\"color:#1f9d63\">✓×2</span>", ""},
  };
  for (const Case& c : cases) {
    // The second card has one good copy and gives no reason line, so a "cwhy" on the page belongs
    // to the first. The run is "failed" in every case, which shows that a verified card keeps its
    // green mark regardless.
    SessionReport s = session("failed", {card("A001", c.copies), card("B002", 1)});
    s.cards[0].status = c.status;
    s.cards[0].error = c.error;
    s.cards[0].files = c.files;
    if (c.noted) s.notes = {"A001: None of the 10 files verified on A"};
    const std::string page = render_report_html(s, 0, kContext);
    // The size ties the mark to a card row. Both cards print 1.0 GB, but B002's mark is an amber
    // ✓×1 that no case expects, so a match must be A001's.
    EXPECT_TRUE(has(page, "1.0 GB</span>" + c.mark + "</div>")) << c.what;
    EXPECT_EQ(has(page, "class=\"cwhy\""), !c.why.empty()) << c.what;
    // The reason has to follow directly after the card's row, not merely appear somewhere on the
    // page.
    EXPECT_TRUE(c.why.empty() || has(page, c.mark + "</div>" + c.why)) << c.what;
  }
}

TEST(ReportPage, FillingIsOnePassAndEscapes) {
  EXPECT_EQ(html_escape("<a href=\"x\">&'</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;'&lt;/a&gt;");
  EXPECT_EQ(base64_encode("ab"), "YWI=");
  // The first value is itself the second key. In one pass %%A%% becomes the literal %%B%% and
  // stays, the template's own %%B%% becomes b, and the leftover "%z%%" matches no key and is
  // copied as it is.
  const std::pair<std::string_view, std::string> values[] = {{"%%A%%", "%%B%%"}, {"%%B%%", "b"}};
  EXPECT_EQ(fill_template("x%%A%%y%%B%%%z%%", values), "x%%B%%yb%z%%");
}

// Every placeholder key and markup character in the outside texts: each value lands once where
// it belongs, the keys stay text, and python's html.parser counts the rows the PDF job counts.
TEST(ReportPage, OutsideTextStaysText) {
  std::string keys;
  for (auto k : placeholder_keys()) keys += std::string(k);
  // Starts with three characters that need escaping, then holds every key, so one string tests
  // both escaping and filling wherever it lands.
  const std::string hostile = "<x&\"" + keys;
  TempDir tmp;
  auto dir = tmp / "CARD";
  std::filesystem::create_directories(dir / "_verification");
  std::string csv = "path,size,hash,modified,verified\n";
  std::string quoted = hostile;
  // Doubles each quote, as a quoted CSV field requires. Stepping by two skips the pair just made;
  // stepping by one would find the same quote again and never finish.
  for (std::size_t at = 0; (at = quoted.find('"', at)) != std::string::npos; at += 2) {
    quoted.insert(at, "\"");
  }
  csv += "\"" + quoted + ".MP4\",5,h,t,yes\n";
  csv += "B.MP4,5,h,t,yes\nC.WAV,5,h,t,no\n";
  write_file(dir / "_verification" / "checksums.csv", csv);
  SessionReport s = session("single", {card("A", 1), card("B", 1)});
  s.client = hostile;
  s.cards[0].camera = hostile;
  s.cards[1].name = hostile;
  s.cards[0].card_dirs = {dir.string()};
  std::string page = render_report_html(s, 0, kContext);
  // The keys are expected unchanged after the escaped prefix. A second scan of inserted values
  // would replace them and the count below would drop.
  std::string escaped = "&lt;x&amp;&quot;" + keys;
  std::size_t count = 0;
  for (std::size_t at = page.find(escaped); at != std::string::npos;
       at = page.find(escaped, at + 1)) {
    ++count;
  }
  // Client cell, Cameras cell, card row (camera, name), files page (camera, file name).
  EXPECT_EQ(count, 6u);
  EXPECT_FALSE(has(page, "<x&"));
  for (auto k : placeholder_keys()) EXPECT_TRUE(has(page, k)) << k;

  write_file(tmp / "page.html", page);
  // Counts start tags by class: "frow" must be the entire class, while "crow" may be followed by
  // further classes. Markup leaking from a name could add or swallow tags and so change the
  // totals; the three "frow" are the three lines of the CSV.
  const std::string script =
      "import sys\n"
      "from html.parser import HTMLParser\n"
      "class P(HTMLParser):\n"
      "  frow = crow = 0\n"
      "  def handle_starttag(self, tag, attrs):\n"
      "    c = dict(attrs).get('class') or ''\n"
      "    self.frow += c == 'frow'\n"
      "    self.crow += c.split(' ')[0] == 'crow'\n"
      "p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read())\n"
      "print(p.frow, p.crow)\n";
  write_file(tmp / "count.py", script);
  EXPECT_EQ(testing::command_output("/usr/bin/python3 " + (tmp / "count.py").string() + " " +
                                    (tmp / "page.html").string()),
            "3 3");
}

}  // namespace
}  // namespace kivo::report

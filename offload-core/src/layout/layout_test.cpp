/*
 * Tests layouts from pattern text to finished folder names. The parsing half compares canonical
 * forms and exact refusal messages through two small helpers. The rendering half fills parsed
 * patterns with field values and checks the levels, the session and card paths, the date formats
 * and the cleaning of names. Fields are given by position, in the order client, project, date,
 * camera, card, label.
 */
#include "layout/layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "layout/render.h"

namespace kivo::layout {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Returns the refusal's text. A pattern that parses by mistake comes back in canonical form, so
// the failed comparison shows what was accepted. plain_text takes off the marks around quoted
// names, which lets the tables below be written without them.
std::string parse_error(std::string_view pattern) {
  auto l = parse_layout(pattern);
  if (l) return "(parsed: " + layout_pattern(*l) + ")";
  EXPECT_EQ(l.error().kind, ErrorKind::kInvalidInput);
  return plain_text(l.error().text);
}

// A refused pattern fails the test here and gives empty text, so the loop over the remaining cases
// goes on.
std::string canonical(std::string_view pattern) {
  auto l = parse_layout(pattern);
  EXPECT_TRUE(l) << pattern << ": " << l.error().text;
  return l ? layout_pattern(*l) : std::string();
}

TEST(LayoutParse, CanonicalForms) {
  // In the case with several slashes the outer spaces go and the two blank levels vanish, but the
  // space after "{client}" and the one before "x" are kept. Case and spaces inside braces are
  // evened out.
  struct Case {
    const char* pattern;
    const char* canonical;
  } cases[] = {
      {"", "{client}/{date}_{project}/{camera} {label}/{card}"},
      {" \t ", "{client}/{date}_{project}/{camera} {label}/{card}"},
      {"{client}\\{card}", "{client}/{card}"},
      {"{ Client }/{CARD}", "{client}/{card}"},
      {"  {client} //  / x {card} ", "{client} / x {card}"},
      {"{date:YYMMDD} day", "{date:yymmdd} day"},
      {"{date:}", "{date}"},
      {"{date:yyyy-mm-dd}", "{date}"},
      {"{ date:ddmmyyyy }", "{date:ddmmyyyy}"},
      {"{date:yyyymmdd}/{card}", "{date:yyyymmdd}/{card}"},
  };
  for (const Case& c : cases) EXPECT_EQ(canonical(c.pattern), c.canonical) << c.pattern;
  auto preset = parse_layout("");
  ASSERT_TRUE(preset);
  EXPECT_EQ(describe_layout(*preset), "Client / Shoot date_Project / Camera A/B label / Card");
  auto styled = parse_layout("{date:ddmmyyyy}");
  ASSERT_TRUE(styled);
  EXPECT_EQ(styled->date_style, DateStyle::kDdmmyyyy);
  EXPECT_EQ(describe_layout(*styled), "Shoot date");
}

TEST(LayoutParse, EveryMessage) {
  // Some patterns break two rules at once and pin down which message wins. "{client}/{client}?"
  // reports the repeated part before the bad character.
  struct Case {
    const char* pattern;
    const char* error;
  } cases[] = {
      {"/", "the layout has no folder levels"},
      {" / \\ /  ", "the layout has no folder levels"},
      {"{client}/{Client", "unclosed '{' in '{Client'"},
      {"x/a}b", "stray '}' in 'a}b'"},
      {"{a{b}", "'{a{b}' is not a part Kivo knows"},
      {"{}", "'{}' is not a part Kivo knows"},
      {"{ Clients }", "'{ Clients }' is not a part Kivo knows"},
      {"{date :yymmdd}", "'{date :yymmdd}' is not a part Kivo knows"},
      {"{date: yymmdd}", "'{date: yymmdd}' is not a date format Kivo knows"},
      {"{Date:dd-mm}", "'{Date:dd-mm}' is not a date format Kivo knows"},
      {"{client}/{client}?", "the Client part is used more than once"},
      {"{date}/{date:yymmdd}", "the Shoot date part is used more than once"},
      {"{label}{card}/{label}", "the A/B label part is used more than once"},
      {"a:b{card}", "text in the layout must not contain / \\ or : ('a:b')"},
      {"{card} x..y /z", "text in the layout must not contain '..' (' x..y ')"},
      {"what?{card}", "text in the layout contains an invalid character ('what?')"},
      {"a\"b", "text in the layout contains an invalid character ('a\"b')"},
      {"tab\there", "text in the layout contains an invalid character ('tab\there')"},
      {"c1\xC2\x85x", "text in the layout contains an invalid character ('c1\xC2\x85x')"},
      {"del\x7F", "text in the layout contains an invalid character ('del\x7F')"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.pattern), c.error) << c.pattern;

  // Eighty bytes are the longest text allowed; one more is refused.
  const std::string eighty(80, 'x');
  EXPECT_EQ(canonical(eighty), eighty);
  EXPECT_EQ(parse_error(eighty + "x"), "text in the layout is too long");
  // U+00A0 is no control character: 80 bytes of it pass.
  std::string nbsp;
  for (int i = 0; i < 40; ++i) nbsp += "\xC2\xA0";
  // 81 bytes in all. Since invalid characters are looked for before the length, getting the length
  // message shows that the bytes themselves were accepted.
  EXPECT_EQ(parse_error("{card}" + nbsp + "x"), "text in the layout is too long");

  // Built by hand because parse_layout would drop a blank level, and would split the text with the
  // slash further down into two levels.
  Layout blank{{{std::string("  ")}}, DateStyle::kYyyyMmDd};
  EXPECT_EQ(validate_layout(blank).error().text, "a folder level is blank");
  EXPECT_EQ(validate_layout(Layout{}).error().text, "the layout has no folder levels");
  Layout with_slash{{{LayoutPart::kCard, std::string("a/b")}}, DateStyle::kYyyyMmDd};
  // The text it quotes is marked as a name.
  EXPECT_EQ(validate_layout(with_slash).error().text,
            "text in the layout must not contain / \\ or : ('\u2068a/b\u2069')");
}

LayoutFields acme() { return {"Acme", "Alpha", "2024-05-01", "A7S", "CARD01", ""}; }

TEST(LayoutRender, ThePresetWithAndWithoutItsParts) {
  auto preset = parse_layout("");
  ASSERT_TRUE(preset);
  LayoutFields f = acme();
  // The label is empty, so the space before it goes too and the level is "A7S" with nothing after
  // it.
  EXPECT_THAT(render(*preset, f), ElementsAre("Acme", "2024-05-01_Alpha", "A7S", "CARD01"));
  // The session path stops ahead of the levels that hold the camera, label and card.
  EXPECT_THAT(render_session_path(*preset, f), ElementsAre("Acme", "2024-05-01_Alpha"));
  EXPECT_EQ(render_card_path(*preset, f).native(), "Acme/2024-05-01_Alpha/A7S/CARD01");

  f.client = "  ";  // blank counts as empty
  // With the client blank its whole level disappears, and the label's own spaces are trimmed so
  // that a single space joins it to the camera.
  f.label = " B ";
  EXPECT_THAT(render(*preset, f), ElementsAre("2024-05-01_Alpha", "A7S B", "CARD01"));
  EXPECT_THAT(render_session_path(*preset, f), ElementsAre("2024-05-01_Alpha"));

  auto ddmm = parse_layout("{client}/{date:ddmmyyyy}_{project}/{card}");
  ASSERT_TRUE(ddmm);
  EXPECT_THAT(render(*ddmm, acme()), ElementsAre("Acme", "01052024_Alpha", "CARD01"));
  EXPECT_THAT(render_session_path(*ddmm, acme()), ElementsAre("Acme", "01052024_Alpha"));

  // With no camera, card or label in the pattern, the session path is the full path.
  auto no_card_parts = parse_layout("{client}/{project}");
  ASSERT_TRUE(no_card_parts);
  EXPECT_THAT(render_session_path(*no_card_parts, acme()), ElementsAre("Acme", "Alpha"));

  // With no values at all the underscore and the space of the preset must not leave folders of
  // their own behind.
  LayoutFields none;
  EXPECT_THAT(render(*preset, none), IsEmpty());
  EXPECT_THAT(render_session_path(*preset, none), IsEmpty());
  EXPECT_TRUE(render_card_path(*preset, none).empty());
}

TEST(LayoutRender, EmptyPartsTakeTheirGlue) {
  // An empty part takes neighbouring text with it, so "{date}_{project}" leaves no loose
  // underscore whichever side is missing. Text ahead of a first empty part stays: "Day {date} end"
  // gives "Day ". The trailing space shows that render_level returns its text before any cleaning.
  struct Case {
    const char* level;
    LayoutFields fields;
    const char* raw;
  } cases[] = {
      {"{date}_{project}", {"", "Alpha", "2024-05-01", "", "", ""}, "2024-05-01_Alpha"},
      {"{date}_{project}", {"", "", "2024-05-01", "", "", ""}, "2024-05-01"},
      {"{date}_{project}", {"", "Alpha", "", "", "", ""}, "Alpha"},
      {"{date}_{project}", {}, ""},
      {"Day {date}", {}, "Day "},
      {"Day {date} end", {}, "Day "},
      {"[{client}-{project}-{card}]", {"C", "", "", "", "K", ""}, "[C-K]"},
      {"[{client}-{project}-{card}]", {"", "P", "", "", "", ""}, "[P]"},
      {"{camera} {label}", {"", "", "", "A7S", "", ""}, "A7S"},
      {"{camera} {label}", {"", "", "", "", "", "B"}, "B"},
  };
  for (const Case& c : cases) {
    auto l = parse_layout(c.level);
    ASSERT_TRUE(l) << c.level;
    // The patterns have one level each, so index 0 is the whole layout.
    EXPECT_EQ(render_level(l->levels[0], c.fields, l->date_style), c.raw) << c.level;
  }
}

TEST(LayoutRender, DateStyles) {
  EXPECT_EQ(format_date_part(DateStyle::kYyyyMmDd, "2024-05-01"), "2024-05-01");
  EXPECT_EQ(format_date_part(DateStyle::kYyyymmdd, "2024-05-01"), "20240501");
  EXPECT_EQ(format_date_part(DateStyle::kYymmdd, "2024-05-01"), "240501");
  EXPECT_EQ(format_date_part(DateStyle::kDdmmyyyy, "2024-05-01"), "01052024");
  // The shape of digits and dashes is what counts, not the calendar, so an impossible date is
  // still rearranged.
  EXPECT_EQ(format_date_part(DateStyle::kDdmmyyyy, "9999-99-99"), "99999999");
  for (DateStyle s :
       {DateStyle::kYyyyMmDd, DateStyle::kYyyymmdd, DateStyle::kYymmdd, DateStyle::kDdmmyyyy}) {
    // Values in another shape come back unchanged in each style, down to a single trailing space.
    for (const char* v : {"1 May", "2024-5-01", "2024/05/01", "2024-05-01 "}) {
      EXPECT_EQ(format_date_part(s, v), v);
    }
  }
}

TEST(LayoutRender, CleanNames) {
  // Forbidden characters become one dash each, while dots and spaces are stripped from the ends
  // until neither is left. The DEL byte stays in a value here, although parse_layout refuses it in
  // literal text.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"A/B", "A-B"},
      {"..CARD.", "CARD"},
      {" x ", "x"},
      {"..", ""},
      {"a:b*c?d\"e<f>g|h\\i\x01j", "a-b-c-d-e-f-g-h-i-j"},
      {"caf\xC3\xA9\x7F", "caf\xC3\xA9\x7F"},
      {"name. . .", "name"},
      // Other white space cannot shield a dot at either end.
      {"\xE3\x80\x80..\xE3\x80\x80", ""},
      {"\xE3\x80\x80.hidden", "hidden"},
      {"end.\xC2\xA0", "end"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_level(c.in), c.out) << c.in;

  // Within 255 bytes, cut between characters, and what the cut leaves at the end is cleaned.
  std::string long_name = std::string(253, 'a') + "\xC3\xA9" + "zz";
  // 253 bytes and a two-byte character make exactly 255, so the character stays and "zz" goes.
  EXPECT_EQ(clean_level(long_name), std::string(253, 'a') + "\xC3\xA9");
  long_name = std::string(254, 'a') + "\xC3\xA9";
  // Here the character would end at byte 256, so it is dropped whole and 254 bytes remain.
  EXPECT_EQ(clean_level(long_name), std::string(254, 'a'));
  long_name = std::string(250, 'a') + "    .....b";
  // The cut at 255 leaves four spaces and one dot after the letters. Stripping has to run after
  // the cut, or the name would end in them.
  EXPECT_EQ(clean_level(long_name), std::string(250, 'a'));

  auto preset = parse_layout("");
  ASSERT_TRUE(preset);
  // The client cleans to nothing and its level is left out, as is the level of the empty date and
  // project. The slash in the camera becomes a dash and does not open a new level.
  LayoutFields f{"..", "", "", "A/B", "..CARD.", ""};
  EXPECT_THAT(render(*preset, f), ElementsAre("A-B", "CARD"));
}

}  // namespace
}  // namespace kivo::layout

/*
 * Checks the text form of the settings record, with settings_json as writer and parse_settings as
 * reader, on strings alone and without a file. The writer is held to exact bytes, and its output
 * must read back as an equal record. The reader skips keys it does not know and fills in missing
 * ones, but a single bad value in a known field refuses the whole text. No migration runs here, so
 * a missing queue_mode is seen as the empty string that the file reading code later fills.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo::settings {
namespace {

// The file form of a fresh record, byte for byte.
constexpr const char* kFreshJson = R"({
  "destinations": [],
  "clients": [],
  "projects": [],
  "ntfy_topic": "",
  "update_check": true,
  "last_update_check": 0,
  "card_log": false,
  "setup_done": false,
  "seen_features": [],
  "latest_seen": "",
  "latest_url": "",
  "auto_queue": true,
  "queue_mode": "after",
  "cards_at_a_time": "one",
  "date_format": "",
  "hidden_drives": [],
  "fake_format": false,
  "wrapped_cards": [],
  "installers_offered": [],
  "wrap_single_copy": false,
  "layout_preset": "full",
  "theme": "system",
  "surface": "flat",
  "custom_layout_name": "",
  "custom_layout_pattern": "",
  "custom_layouts": [],
  "hidden_layouts": [],
  "usual_destinations": [],
  "card_contents": "full",
  "updates_email": "",
  "updates_asked": false,
  "verified_offloads": 0,
  "rated": false,
  "rate_asked_at": 0,
  "report_paper": "a4"
})";

// Pins key order, the indent of two blanks, empty lists as "[]" and no line break at the end. A
// new field or a changed default needs kFreshJson changed with it.
TEST(SettingsJson, FreshRecordByteForByte) {
  EXPECT_EQ(settings_json(default_settings()), kFreshJson);
  auto back = parse_settings(kFreshJson);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, default_settings());
}

TEST(SettingsJson, ListsEntriesAndEscapes) {
  Settings s;
  s.destinations = {"/media/u/A \"raid\"", "C:\\Footage"};
  s.ntfy_topic = "caf\xC3\xA9\t\x01";
  s.hidden_drives = {{"vol:1a2b", "SD"}};
  s.wrapped_cards = {{"A001", 64, "clips", 1700000000, false}};
  // The largest unsigned 64-bit number, 2^64 - 1. It would not survive a detour through a double,
  // which rounds it to 2^64.
  s.verified_offloads = 18446744073709551615u;
  std::string text = settings_json(s);
  // Quotes and backslashes are escaped while the forward slashes of a path stay plain.
  EXPECT_NE(text.find("  \"destinations\": [\n"
                      "    \"/media/u/A \\\"raid\\\"\",\n"
                      "    \"C:\\\\Footage\"\n"
                      "  ],\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  \"ntfy_topic\": \"caf\xC3\xA9\\t\\u0001\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  \"hidden_drives\": [\n"
                      "    {\n"
                      "      \"key\": \"vol:1a2b\",\n"
                      "      \"label\": \"SD\"\n"
                      "    }\n"
                      "  ],\n"),
            std::string::npos)
      << text;
  // The last key of an entry has no comma after it, and neither has the last entry of a list.
  EXPECT_NE(text.find("      \"wrapped_at\": 1700000000,\n"
                      "      \"no_backup\": false\n"
                      "    }\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"verified_offloads\": 18446744073709551615,"), std::string::npos);
  auto back = parse_settings(text);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, s);
}

TEST(SettingsReader, EmptyObjectTakesMissingKeyValues) {
  auto s = parse_settings(" \t\r\n{}\n ");
  ASSERT_TRUE(s) << s.error().text;
  Settings want;
  // queue_mode is the one field whose missing-key value differs from that of a fresh record. If
  // the reader filled in "after", migrate would never see an empty value, and a file holding only
  // auto_queue false would not become "wait".
  want.queue_mode = "";
  EXPECT_EQ(*s, want);
}

TEST(SettingsReader, KeysAreExactAndUnknownOnesSkipped) {
  // "Theme" differs in case, so it is an unknown key and no duplicate of "theme". The null of
  // "old_key" passes because the value is skipped; in a known field it is refused.
  auto s = parse_settings(R"({"Theme": "dark", "extra": {"deep": [1, null, {"x": -2.5}]},
                              "theme": "light", "old_key": null})");
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(s->theme, "light");
  // Keys the record does not have are gone from the next save.
  EXPECT_EQ(settings_json(*s).find("extra"), std::string::npos);
  EXPECT_EQ(settings_json(*s).find("old_key"), std::string::npos);
}

TEST(SettingsReader, UnknownValuesAreSkippedWhateverTheyHold) {
  // A key twice inside a value the record skips is none of the record's business; twice in the
  // record itself (or in a list entry) it still refuses the text.
  auto s = parse_settings(R"({"future": {"a": 1, "a": 2}, "theme": "dark",
                              "later": [{"b": [], "b": {"c": 1, "c": 2}}],
                              "hidden_drives": [{"key": "k", "label": "l",
                                                 "extra": {"d": 1, "d": 1}}]})");
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(s->theme, "dark");
  ASSERT_EQ(s->hidden_drives.size(), 1u);
  EXPECT_EQ(s->hidden_drives[0].label, "l");
  // The repeated "a" lies inside a skipped value and passes, so the error names theme.
  auto twice = parse_settings(R"({"future": {"a": 1, "a": 2}, "theme": "a", "theme": "b"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text, "duplicate field `theme`");
}

TEST(SettingsReader, RefusesTheWholeText) {
  struct Case {
    const char* text;
    // A part of the message is enough to match, so a case can name just the field or the reason.
    const char* error_part;
  };
  // Counts take plain digits only: -0, 1.0 and 1e3 are refused though they are whole numbers, and
  // 18446744073709551616 is one more than 64 bits hold. A key given twice at the top level is
  // refused even when unknown, as "zz" shows. An entry may be a list of its values, so one value
  // for hidden_drives lacks the label and three are too many. The record has 35 fields, so a list
  // of 36 fails on its length. The open brackets never close, yet the error is the recursion
  // limit, so depth is checked on the way down.
  const Case cases[] = {
      {"", "unexpected end of input"},
      {"   ", "unexpected end of input"},
      {"null", "expected an object or an array"},
      {"\"settings\"", "expected an object or an array"},
      {"42", "expected an object or an array"},
      {"true", "expected an object or an array"},
      {"{} x", "end of input"},
      {"{}{}", "end of input"},
      {"{\"theme\": \"dark\",}", "syntax error"},
      {"{/* c */}", "syntax error"},
      {"{\"ntfy_topic\": null}", "expected a string for `ntfy_topic`"},
      {"{\"verified_offloads\": -1}", "`verified_offloads`"},
      {"{\"verified_offloads\": -0}", "`verified_offloads`"},
      {"{\"verified_offloads\": 1.0}", "`verified_offloads`"},
      {"{\"verified_offloads\": 1e3}", "`verified_offloads`"},
      {"{\"verified_offloads\": 18446744073709551616}", "`verified_offloads`"},
      {"{\"verified_offloads\": \"3\"}", "`verified_offloads`"},
      {"{\"rated\": \"true\"}", "expected a boolean for `rated`"},
      {"{\"rated\": 1}", "expected a boolean for `rated`"},
      {"{\"theme\": \"a\", \"theme\": \"b\"}", "duplicate field `theme`"},
      {"{\"zz\": 1, \"zz\": 2}", "duplicate field `zz`"},
      {"{\"clients\": [\"a\", 1]}", "`clients`"},
      {"{\"clients\": \"a\"}", "expected a list for `clients`"},
      {"{\"hidden_drives\": [{\"key\": \"vol:1\"}]}", "missing field `label`"},
      {"{\"hidden_drives\": [[\"vol:1\"]]}", "missing field `label`"},
      {"{\"hidden_drives\": [[\"vol:1\", \"a\", \"b\"]]}", "invalid length 3"},
      {"{\"hidden_drives\": [{\"key\": \"k\", \"label\": \"l\", \"key\": \"k\"}]}",
       "duplicate field `key`"},
      {"{\"wrapped_cards\": [{}]}", "missing field `label`"},
      {"{\"wrapped_cards\": [{\"label\": \"a\", \"content\": \"c\"}]}",
       "missing field `size_bytes`"},
      {"{\"wrapped_cards\": [{\"label\": \"a\", \"size_bytes\": 1, \"content\": \"c\"}]}",
       "missing field `wrapped_at`"},
      {"{\"custom_layouts\": [{\"name\": \"n\"}]}", "missing field `pattern`"},
      {"{\"theme\": \"\\ud800\"}", "surrogate"},
      {"{\"theme\": \"a\x01\"}", "control character"},
      {"[[],[],[],\"\",true,0,false,false,[],\"\",\"\",true,\"\",\"\",\"\",[],false,[],[],false,"
       "\"\",\"\",\"\",\"\",\"\",[],[],[],\"\",\"\",false,0,false,0,\"\",\"extra\"]",
       "invalid length 36"},
      {"[null]", "`destinations`"},
      {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
       "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
       "[",
       "recursion limit"},
  };
  for (const Case& c : cases) {
    auto s = parse_settings(c.text);
    // Stops here on a text that was accepted, since the next check asks the result for its error.
    ASSERT_FALSE(s) << c.text;
    EXPECT_NE(s.error().text.find(c.error_part), std::string::npos)
        << c.text << " -> " << s.error().text;
  }
}

// Values are taken by position, in the key order of kFreshJson: the sixth, 7, is last_update_check
// and the fourteenth, "all", is cards_at_a_time. A field inserted in the middle would shift the
// meaning of every value after it.
TEST(SettingsReader, ArrayForm) {
  // Fourteen values set the first fourteen fields; the others take their missing-key values.
  auto s = parse_settings(
      R"([["/d"], ["c"], ["p"], "topic", false, 7, true, true, ["f"], "1.2", "u", false, "",
          "all"])");
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(s->destinations, std::vector<std::string>{"/d"});
  EXPECT_EQ(s->ntfy_topic, "topic");
  EXPECT_FALSE(s->update_check);
  EXPECT_EQ(s->last_update_check, 7u);
  EXPECT_TRUE(s->card_log);
  EXPECT_FALSE(s->auto_queue);
  // This empty string was given as the thirteenth value; in the empty list below it comes from the
  // missing field.
  EXPECT_EQ(s->queue_mode, "");
  EXPECT_EQ(s->cards_at_a_time, "all");
  // As the 21st field, layout_preset lies past the fourteen values and takes the same value a
  // missing key would.
  EXPECT_EQ(s->layout_preset, "full");
  EXPECT_EQ(s->report_paper, "a4");

  auto empty = parse_settings("[]");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->queue_mode, "");
}

// Objects and lists of values may be mixed within one list. Keys of an object come in any order,
// as label before key shows, and an unknown one such as "x" is skipped.
TEST(SettingsReader, ListEntries) {
  auto s = parse_settings(R"({
    "wrapped_cards": [{"label": "A", "size_bytes": 5, "content": "c", "wrapped_at": 9, "x": 1},
                      ["B", 6, "d", 10], ["C", 7, "e", 11, true]],
    "custom_layouts": [["Mine", "{client}/{card}"]],
    "hidden_drives": [{"label": "SD", "key": "vol:1"}]})");
  ASSERT_TRUE(s) << s.error().text;
  ASSERT_EQ(s->wrapped_cards.size(), 3u);
  EXPECT_EQ(s->wrapped_cards[0], (WrappedCard{"A", 5, "c", 9, false}));
  // Four values end before no_backup, which then is false; the third entry gives a fifth value and
  // sets it.
  EXPECT_EQ(s->wrapped_cards[1], (WrappedCard{"B", 6, "d", 10, false}));
  EXPECT_EQ(s->wrapped_cards[2], (WrappedCard{"C", 7, "e", 11, true}));
  EXPECT_EQ(s->custom_layouts[0], (CustomLayout{"Mine", "{client}/{card}"}));
  EXPECT_EQ(s->hidden_drives[0], (HiddenDrive{"vol:1", "SD"}));
  // Written back, an entry without no_backup gains it.
  EXPECT_NE(settings_json(*s).find("\"wrapped_at\": 9,\n      \"no_backup\": false"),
            std::string::npos);
}

}  // namespace
}  // namespace kivo::settings

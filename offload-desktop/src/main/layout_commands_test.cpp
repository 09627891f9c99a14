/*
 * Drives the layout commands by name with JSON arguments and compares the answers and the stored
 * settings, which live in a temporary data folder. Tests either start with no settings file, so
 * that its existence shows whether a command saved, or seed one with layouts first. Expected
 * parser messages and descriptions are taken from the layout engine itself, so these tests pin
 * which error wins and not how it is worded. Only the lookup by name is tested without a command.
 */
#include "main/layout_commands.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "layout/layout.h"
#include "main/call_test_support.h"
#include "settings/settings_file.h"

namespace kivo::main {
namespace {

namespace fs = std::filesystem;

class LayoutCommands : public DataFolderTest {
 protected:
  // Writes the settings directly, past the commands' own checks, which is how a test can start
  // from two layouts of one name. A failed assertion in here ends this helper only, not the test
  // that called it.
  void seed(std::vector<settings::CustomLayout> layouts, std::string preset = "full") {
    settings::Settings s;
    s.custom_layouts = std::move(layouts);
    s.layout_preset = std::move(preset);
    ASSERT_TRUE(settings::save_settings(s));
  }
  settings::Settings stored() { return settings::settings_or_default(); }
  // Saves and answers the error text, or "" with the list answered in `list`.
  std::string save(const std::string& name, const std::string& pattern,
                   const char* replace = nullptr, std::string* list = nullptr) {
    OrderedJson args{{"name", name}, {"pattern", pattern}};
    // Null leaves the key out, while "" sends it empty; the command must treat the two alike.
    if (replace) args["replace"] = replace;
    auto a = call_command("save_custom_layout", dump(args));
    if (!a.ok) return plain_text(a.payload);  // the names it quotes, without their marks
    if (list) *list = a.payload;
    return "";
  }
};

TEST_F(LayoutCommands, NamesAreTrimmedCutAndChecked) {
  const std::string pattern = "{date}/{card}";
  const std::string thirty = "abcdefghijklmnopqrstuvwxyzABCD";
  // Twenty-four characters in 96 bytes: the limit counts characters, and a cut by bytes would keep
  // only six of these.
  const std::string emoji24 = [] {
    std::string s;
    for (int i = 0; i < 24; ++i) s += "\xF0\x9F\x8E\xA5";  // U+1F3A5, four bytes
    return s;
  }();
  struct Case {
    std::string name;
    std::string error;  // empty: saved under `saved`
    std::string saved;
  };
  // The name with the inner blanks has 23 letters, so its 24th character is the first blank.
  // Reserved names are refused in any ASCII case and after trimming, but "no  client" with two
  // blanks is a different name. The ideographic space U+3000 is trimmed like a tab, which leaves
  // that name empty.
  const Case cases[] = {
      {"  Interviews  ", "", "Interviews"},
      {thirty, "", thirty.substr(0, 24)},
      {emoji24 + "x", "", emoji24},
      // A cut inside a run of blanks keeps the blank; there is no second trim.
      {"abcdefghijklmnopqrstuvw   z", "", "abcdefghijklmnopqrstuvw "},
      {" \t\u3000", "give the layout a name", ""},
      {"NEW", "'NEW' is already a built-in preset - choose another name", ""},
      {"No Client", "'No Client' is already a built-in preset - choose another name", ""},
      {" noClient ", "'noClient' is already a built-in preset - choose another name", ""},
      {"Custom", "'Custom' is already a built-in preset - choose another name", ""},
      {"no  client", "", "no  client"},
      {"Custom 2", "", "Custom 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a settings file, so the check after a refusal can tell that nothing
    // was written.
    fs::remove(file);
    std::string list;
    EXPECT_EQ(save(c.name, pattern, nullptr, &list), c.error);
    if (!c.error.empty()) {
      EXPECT_FALSE(fs::exists(file));
      continue;
    }
    OrderedJson want = OrderedJson::array();
    want.push_back({{"name", c.saved}, {"pattern", pattern}});
    EXPECT_EQ(list, dump(want));
    EXPECT_EQ(stored().layout_preset, "custom:" + c.saved);
  }
}

TEST_F(LayoutCommands, ThePatternIsCheckedFirstAndStoredCanonical) {
  auto engine_error = layout::parse_layout("{nope}");
  ASSERT_FALSE(engine_error);
  // Both arguments are wrong in these two calls, an empty name and then a reserved one, yet the
  // pattern's error is answered.
  EXPECT_EQ(save("", "{nope}"), plain_text(engine_error.error().text));
  EXPECT_EQ(save("NEW", "{nope}"), plain_text(engine_error.error().text));
  EXPECT_FALSE(fs::exists(file));

  std::string list;
  // A backslash is read as a level separator and stored as a slash.
  EXPECT_EQ(save("Back", "{client}\\{card}", nullptr, &list), "");
  std::string canonical = layout::layout_pattern(*layout::parse_layout("{client}\\{card}"));
  EXPECT_EQ(canonical, "{client}/{card}");
  EXPECT_EQ(stored().custom_layouts.at(0).pattern, canonical);
}

TEST_F(LayoutCommands, ClashReplaceAndPlace) {
  seed({{"interviews", "{card}"}, {"B-roll", "{date}/{card}"}}, "custom:B-roll");
  // Another layout's name in any ASCII case clashes; outside ASCII, case tells names apart.
  EXPECT_EQ(save("Interviews", "{card}"),
            "a layout called 'Interviews' already exists - choose another name");
  // Replacing "interviews" excuses a clash with that layout alone; B-roll still stands in the way.
  EXPECT_EQ(save("B-ROLL", "{card}", "interviews"),
            "a layout called 'B-ROLL' already exists - choose another name");
  // The two refusals must not have moved the active preset, although a successful save would.
  EXPECT_EQ(stored().layout_preset, "custom:B-roll");
  // A rename in place, even to another case of its own name.
  std::string list;
  EXPECT_EQ(save("Interviews", "{label}/{card}", "interviews", &list), "");
  EXPECT_EQ(list, R"([{"name":"Interviews","pattern":"{label}/{card}"},)"
                  R"({"name":"B-roll","pattern":"{date}/{card}"}])");
  EXPECT_EQ(stored().layout_preset, "custom:Interviews");
  // A replace that names no layout appends.
  EXPECT_EQ(save("Über", "{card}", "gone", &list), "");
  // Neither clash nor replacement: an empty "replace" counts as none, and the two names differ
  // only in a letter outside ASCII, whose case is not folded.
  EXPECT_EQ(save("über", "{card}", "", &list), "");
  ASSERT_EQ(stored().custom_layouts.size(), 4u);
  EXPECT_EQ(stored().custom_layouts[2].name, "Über");
  EXPECT_EQ(stored().custom_layouts[3].name, "über");
}

// Past its bound a new layout is refused and nothing is written; a rename in place still works.
TEST_F(LayoutCommands, SavedLayoutsAreBounded) {
  std::vector<settings::CustomLayout> full;
  for (std::size_t i = 0; i < kSavedLayouts; ++i)
    full.push_back({"L" + std::to_string(i), "{card}"});
  seed(full, "custom:L0");
  // Kept as bytes, so even a rewrite with different content elsewhere in the file would show.
  const std::string before = kivo::testing::read_file(file);
  EXPECT_EQ(save("One more", "{card}"),
            "there are already 50 saved layouts - delete one before you save another");
  // Naming a layout to replace is no way round the bound when that layout doesn't exist, because
  // the save would then append.
  EXPECT_EQ(save("One more", "{card}", "gone"),
            "there are already 50 saved layouts - delete one before you save another");
  EXPECT_EQ(kivo::testing::read_file(file), before);
  // A true replacement adds nothing: L7 changes at index 7 and the count stays at 50.
  EXPECT_EQ(save("Renamed", "{date}/{card}", "L7"), "");
  EXPECT_EQ(stored().custom_layouts.size(), kSavedLayouts);
  EXPECT_EQ(stored().custom_layouts[7].name, "Renamed");
  // Frees one place, so the name refused above now fits and goes to the end of the list.
  call_command("delete_custom_layout", R"({"name": "L0"})");
  EXPECT_EQ(save("One more", "{card}"), "");
  EXPECT_EQ(stored().custom_layouts.back().name, "One more");
}

TEST_F(LayoutCommands, DeleteMovesThePresetOnlyOffTheDeletedLayout) {
  // Two layouts share a name here to show that a delete takes both.
  seed({{"Interviews", "{card}"}, {"Mine", "{date}/{card}"}, {"Mine", "{label}"}},
       "custom:Interviews");
  // Differs from "Interviews" in its first letter, so it matches nothing; the answer is a success
  // with the whole list.
  auto a = call_command("delete_custom_layout", R"({"name": "interviews"})");
  EXPECT_EQ(a.payload, R"([{"name":"Interviews","pattern":"{card}"},)"
                       R"({"name":"Mine","pattern":"{date}/{card}"},)"
                       R"({"name":"Mine","pattern":"{label}"}])");
  // Both namesakes go, while the preset stays because it names another layout.
  a = call_command("delete_custom_layout", R"({"name": "Mine"})");
  EXPECT_EQ(a.payload, R"([{"name":"Interviews","pattern":"{card}"}])");
  EXPECT_EQ(stored().layout_preset, "custom:Interviews");
  // This one is active, so the preset falls back to "full" along with the deletion.
  call_command("delete_custom_layout", R"({"name": "Interviews"})");
  EXPECT_EQ(stored().layout_preset, "full");
  EXPECT_TRUE(stored().custom_layouts.empty());
}

TEST_F(LayoutCommands, PresetNamingASavedLayout) {
  seed({{"interviews", "{card}"}}, "simple");
  // Unlike the clash check when saving, choosing a preset compares letter case, so this misses
  // "interviews".
  auto a = call_command("set_layout_preset", R"({"preset": "custom:Interviews"})");
  EXPECT_FALSE(a.ok);
  // The quoted name stands between U+2068 and U+2069, which isolate its text direction from the
  // sentence around it. Other tests strip these marks; this one checks that they are there.
  EXPECT_EQ(a.payload, "there is no saved layout called '\u2068Interviews\u2069'");
  EXPECT_EQ(stored().layout_preset, "simple");
  a = call_command("set_layout_preset", R"({"preset": "custom:"})");
  // An empty name is quoted without the isolating marks.
  EXPECT_EQ(a.payload, "there is no saved layout called ''");
  // The refusal quotes the start of a name past any real one.
  a = call_command("set_layout_preset",
                   dump(Json{{"preset", "custom:" + std::string(1 << 20, 'n')}}));
  // About a million letters went in; the message keeps the first 40 and an ellipsis.
  EXPECT_EQ(plain_text(a.payload),
            "there is no saved layout called '" + std::string(40, 'n') + "…'");
  EXPECT_EQ(call_command("set_layout_preset", R"({"preset": "custom:interviews"})").payload,
            "null");
  EXPECT_EQ(stored().layout_preset, "custom:interviews");
}

TEST_F(LayoutCommands, RenderLayoutPreviewsWithoutTouchingTheDisk) {
  auto a = call_command("render_layout",
                        R"({"pattern": "{client}\\{date}_{project}",
                            "fields": {"client": "Acme", "date": "2026-03-01", "project": ""}})");
  ASSERT_TRUE(a.ok) << a.payload;
  auto preview = OrderedJson::parse(a.payload);
  // The empty project takes its underscore with it: the second level is "2026-03-01", not
  // "2026-03-01_". The pattern checked next still shows both fields, since it describes the layout
  // and not this rendering.
  EXPECT_EQ(dump(preview["levels"]), R"(["Acme","2026-03-01"])");
  EXPECT_EQ(preview["pattern"], "{client}/{date}_{project}");
  EXPECT_EQ(preview["description"],
            layout::describe_layout(*layout::parse_layout("{client}/{date}_{project}")));
  // The empty array given for the fields raises no complaint of its own; the answer is the
  // pattern's error.
  a = call_command("render_layout", R"({"pattern": "{nope}", "fields": []})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, layout::parse_layout("{nope}").error().text);
  // Neither the preview nor the refusal may create the data folder.
  EXPECT_FALSE(fs::exists(tmp / "brenmo-offload"));
}

TEST(FindCustomLayout, ExactNameFirstMatch) {
  std::vector<settings::CustomLayout> l{{"a", "1"}, {"A", "2"}, {"A", "3"}};
  // Index 0 differs in case and index 2 is a later namesake, so only an exact, first-match search
  // gives 1.
  EXPECT_EQ(find_custom_layout(l, "A"), 1u);
  // The leading blank is part of the name sought, so "a" is not found.
  EXPECT_EQ(find_custom_layout(l, " a"), std::nullopt);
}

}  // namespace
}  // namespace kivo::main

/*
 * Checks the news rules through parse_news on small files built from one valid message, then runs
 * load_news against a loopback stub where KIVO_TEST_HOOKS is defined. The online tests each get
 * their own temporary LOCALAPPDATA, so they share no cache. Steps within an online test build on
 * each other: the cache written by one load is what the next failed load falls back to.
 */
#include "news/news.h"

#include <gtest/gtest.h>

#include "stub/https_stub.h"
#include "testing/command.h"
#include "testing/env.h"
#include "testing/temp_dir.h"

namespace kivo::news {
namespace {

using kivo::testing::HttpsStub;
using kivo::testing::Route;
using kivo::testing::StubHosts;
using Json = nlohmann::json;

constexpr char kNewsPath[] = "/downloads/kivo/news.json";

// A message that passes all the rules, so a test that changes one key knows which rule decided.
// The id tells the tests which messages came through and in what order.
Json good(const std::string& id = "m1") {
  return {{"id", id},
          {"eyebrow", "New"},
          {"body", "Kivo 0.8 is out."},
          {"cta_label", "Read more"},
          {"cta_url", "https://www.ziviziruzede.com/kivo/"},
          {"from", "2026-01-01"},
          {"to", "2026-12-31"},
          {"brand", ""}};
}

// Builds the object form of a news file; FileForms writes out the array form itself.
std::string file_of(const Json& messages) {
  Json file = Json::object();
  file["messages"] = messages;
  return file.dump();
}

// Needed for characters of several bytes, which std::string(n, c) cannot repeat.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Each row overrides one key of good() and says whether the message survives. Characters of two,
// three and four bytes show that the text limits count code points, while 31 two-byte letters
// already break the id's limit of 60 bytes.
TEST(News, MessageRules) {
  struct Case {
    const char* key;
    Json value;  // null: the key is left out
    bool valid;
  };
  // `to` stays 2026-12-31 in these rows, so the `from` cases step over that day. The row with the
  // non-ASCII digit is 11 bytes long and already fails is_date on its length.
  const Case cases[] = {
      {"id", std::string(60, 'a'), true},
      {"id", std::string(61, 'a'), false},
      {"id", repeat("é", 20), true},   // 40 bytes
      {"id", repeat("é", 31), false},  // 62 bytes
      {"id", "   ", false},
      {"eyebrow", nullptr, true},
      {"eyebrow", repeat("😀", 80), true},
      {"eyebrow", repeat("😀", 81), false},
      {"body", repeat("é", 320), true},
      {"body", repeat("✓", 320), true},
      {"body", repeat("é", 321), false},
      {"body", std::string(" ") + repeat("a", 319), true},
      {"body", repeat("a", 320) + " ", false},  // white space counts towards the limit
      {"body", "  \t ", false},
      {"cta_label", repeat("😀", 30), true},
      {"cta_label", repeat("😀", 31), false},
      {"brand", nullptr, true},
      {"brand", repeat("é", 20), true},
      {"brand", repeat("é", 21), false},
      {"cta_url", "https://www.ziviziruzede.com", true},
      {"cta_url", "https://quenlar.com?x=1", true},
      {"cta_url", "https://www.quenlar.com#top", true},
      {"cta_url", "https://ziviziruzede.com/a", true},
      {"cta_url", "https://www.ziviziruzede.com:443/", false},
      {"cta_url", "https://WWW.ziviziruzede.com/", false},
      {"cta_url", "http://www.ziviziruzede.com/", false},
      {"cta_url", "https://www.ziviziruzede.com./", false},
      {"cta_url", "https://u@www.ziviziruzede.com/", false},
      {"cta_url", "https://www.ziviziruzede.com.evil/", false},
      {"cta_url", "https://", false},
      {"from", "2026-12-31", true},  // equal to `to`
      {"from", "2027-01-01", false},
      {"from", "2026-1-01", false},
      {"from", "2026/01/01", false},
      {"from", "2026-0١-01", false},  // a non-ASCII digit
      {"from", "2026-00-99", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value.dump());
    Json m = good();
    // Null stands for a missing key here, so a key that is present but null is tested in FileForms
    // instead.
    if (c.value.is_null()) {
      m.erase(c.key);
    } else {
      m[c.key] = c.value;
    }
    // A refused message must not make the file unreadable: the list exists for each row and holds
    // one message or none.
    auto list = parse_news(file_of(Json::array({m})));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), c.valid ? 1u : 0u);
  }
}

// Tells three outcomes apart: messages read, a readable text without messages, and an unreadable
// text. The last two matter to load_news, which caches an empty list but keeps the old cache when
// the text is unreadable.
TEST(News, FileForms) {
  Json m = good();
  Json extra = good("m2");
  // read_message looks up only its own keys, so an unknown one is ignored whatever its type.
  extra["unknown"] = {1, 2};
  // The seven-text form: the eyebrow is empty and the brand is left out.
  Json as_array = {"m3", "", "b", "Go", "https://quenlar.com/", "2026-01-01", "2026-01-02"};
  struct Case {
    std::string text;
    std::optional<std::vector<std::string>> ids;  // none: unreadable
  };
  // In the array form the one element stands for "messages": "[5]" fails because 5 is no array,
  // and two empty lists fail because there are two elements.
  const Case cases[] = {
      {file_of(Json::array({m, extra, as_array})), std::vector<std::string>{"m1", "m2", "m3"}},
      {file_of(Json::array({1, "text", nullptr, Json::array({"a"}), m})),
       std::vector<std::string>{"m1"}},
      {R"({"messages": [{"id": "m1", "id": "m9", "body": "b", "cta_label": "c",
           "cta_url": "https://quenlar.com", "from": "2026-01-01", "to": "2026-01-01"}]})",
       std::vector<std::string>{"m9"}},  // a key twice in a message: its last value
      {R"({"messages": [{"id": "m1", "eyebrow": null, "body": "b", "cta_label": "c",
           "cta_url": "https://quenlar.com", "from": "2026-01-01", "to": "2026-01-01"}]})",
       std::vector<std::string>{}},  // null is no text
      {Json::array({Json::array({m})}).dump(), std::vector<std::string>{"m1"}},
      {"[]", std::vector<std::string>{}},
      {"{}", std::vector<std::string>{}},
      {" {\"other\": 1} ", std::vector<std::string>{}},
      {R"({"messages": [], "messages": []})", std::nullopt},
      {R"({"messages": null})", std::nullopt},
      {R"({"messages": {}})", std::nullopt},
      {Json::array({Json::array(), Json::array()}).dump(), std::nullopt},
      {"[5]", std::nullopt},
      {"not json", std::nullopt},
      {"{} {}", std::nullopt},
      {"\"text\"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto list = parse_news(c.text);
    // Presence is compared first, so *c.ids is read only when both sides hold a list.
    ASSERT_EQ(list.has_value(), c.ids.has_value());
    if (!list) continue;
    std::vector<std::string> ids;
    for (const Message& msg : *list) ids.push_back(msg.id);
    EXPECT_EQ(ids, *c.ids);
  }
}

TEST(News, TheFirstTenValidOnly) {
  Json twelve = Json::array();
  // The ids run from "0v" to "11v", so the tenth message kept is "9v".
  for (int i = 0; i < 12; ++i) twelve.push_back(good(std::to_string(i) + "v"));
  auto list = parse_news(file_of(twelve));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 10u);
  EXPECT_EQ(list->back().id, "9v");

  // Three messages without an id come first. If the limit counted elements read instead of
  // messages kept, only seven of the valid ones would remain.
  Json mixed = Json::array();
  for (int i = 0; i < 3; ++i) mixed.push_back(good(""));
  for (int i = 0; i < 10; ++i) mixed.push_back(good(std::to_string(i) + "v"));
  list = parse_news(file_of(mixed));
  ASSERT_EQ(list->size(), 10u);
  EXPECT_EQ(list->front().id, "0v");
}

// Whole texts are compared, so the key order counts as well as the values; both forms are built
// from the same list.
TEST(News, AnswerAndCacheForms) {
  auto list = *parse_news(file_of(Json::array({good()})));
  EXPECT_EQ(messages_answer(list).dump(),
            R"([{"id":"m1","eyebrow":"New","body":"Kivo 0.8 is out.","cta_label":"Read more",)"
            R"("cta_url":"https://www.ziviziruzede.com/kivo/","from":"2026-01-01",)"
            R"("to":"2026-12-31","brand":""}])");
  EXPECT_EQ(messages_to_json(list).dump(),
            R"([{"body":"Kivo 0.8 is out.","brand":"","cta_label":"Read more",)"
            R"("cta_url":"https://www.ziviziruzede.com/kivo/","eyebrow":"New",)"
            R"("from":"2026-01-01","id":"m1","to":"2026-12-31"}])");
}

#ifdef KIVO_TEST_HOOKS
// Tests that talk to a loopback stub: only where the seam exists.
class NewsOnline : public ::testing::Test {
 protected:
  // The order of these members matters: the folder exists before LOCALAPPDATA names it, and the
  // stub before `hosts` takes it. They are destroyed in reverse.
  kivo::testing::TempDir tmp;
  kivo::testing::ScopedEnv local{"LOCALAPPDATA", tmp.path().string()};
  HttpsStub stub;
  StubHosts hosts{stub};
  // Spelled out here instead of asked from the settings code, so a change of the folder or file
  // name makes the tests fail.
  std::filesystem::path cache() const { return tmp.path() / "brenmo-offload" / "news.json"; }
  // Each call is a complete load_news, with its request and a possible cache write, not a look at
  // a stored list.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const Message& m : load_news()) out.push_back(m.id);
    return out;
  }
};

TEST_F(NewsOnline, TheCacheStandsInWhenTheFeedCannotBeRead) {
  EXPECT_TRUE(ids().empty());  // 404 and no cache yet
  EXPECT_FALSE(std::filesystem::exists(cache()));

  // The message with the empty id is dropped before caching, so the file holds only a and b.
  stub.route(kNewsPath, Route{200, file_of(Json::array({good("a"), good(""), good("b")}))});
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(std::filesystem::exists(cache()));
  std::string cached = kivo::testing::read_file(cache());
  // A second JSON parser has to accept the file too, not just the one that wrote it.
  EXPECT_EQ(kivo::testing::run_command("/usr/bin/python3 -m json.tool " +
                                       kivo::testing::shell_quote(cache().string()))
                .exit_code,
            0);
  // Reading the cache and writing it again gives the same bytes, so the round trip loses nothing.
  EXPECT_EQ(cached, R"({"messages":)" + messages_to_json(*parse_news(cached)).dump() + "}");
  auto r = stub.requests().back();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, kNewsPath);

  // The 500 answer carries a valid file: x must not appear, because the status is checked before
  // the body is parsed.
  for (Route bad : {Route{404}, Route{200, R"({"messages": null})"}, Route{200, "<html>"},
                    Route{500, file_of(Json::array({good("x")}))}}) {
    stub.route(kNewsPath, bad);
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
  }
  {
    // Built without a stub and alive only for this block; the list must again come from the cache.
    StubHosts closed;
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
  }
  // An empty fresh list empties the cache too.
  stub.route(kNewsPath, Route{200, R"({"messages":[]})"});
  EXPECT_TRUE(ids().empty());
  // The failed load shows that the stored list was emptied: a and b do not come back.
  stub.route(kNewsPath, Route{404});
  EXPECT_TRUE(ids().empty());
  EXPECT_EQ(kivo::testing::read_file(cache()), R"({"messages":[]})");
}

// No route is set for the news path, so both loads fall back to the file. Bytes that are not UTF-8
// count as no cache; a valid file put in their place is picked up by the next load.
TEST_F(NewsOnline, AFileThatIsNotTheCacheIsIgnored) {
  std::filesystem::create_directories(cache().parent_path());
  kivo::testing::write_file(cache(), "\xff\xfe not UTF-8");
  EXPECT_TRUE(ids().empty());
  kivo::testing::write_file(cache(), file_of(Json::array({good("c")})));
  EXPECT_EQ(ids(), (std::vector<std::string>{"c"}));
}

TEST_F(NewsOnline, WithoutADataFolderNothingIsCached) {
  // These override the fixture's LOCALAPPDATA until the test ends.
  kivo::testing::ScopedEnv no_local{"LOCALAPPDATA", std::nullopt};
  kivo::testing::ScopedEnv no_home{"HOME", std::nullopt};
  stub.route(kNewsPath, Route{200, file_of(Json::array({good("a")}))});
  EXPECT_EQ(ids(), (std::vector<std::string>{"a"}));
  // The first load answered from the response alone; this one fails and finds nothing stored.
  stub.route(kNewsPath, Route{404});
  EXPECT_TRUE(ids().empty());
}

// The stub's 8 seconds exceed the 5 that load_news allows. No cache exists yet, so giving up
// yields an empty list, while waiting on would yield "late".
TEST_F(NewsOnline, GivesUpAfterFiveSeconds) {
  stub.route(kNewsPath,
             Route{200, file_of(Json::array({good("late")})), {}, std::chrono::seconds(8)});
  EXPECT_TRUE(ids().empty());
}

#endif  // KIVO_TEST_HOOKS

}  // namespace
}  // namespace kivo::news

/*
 * Runs the request and session-report decoders on hand-written JSON and checks either the decoded
 * record, with its defaults filled in, or the wording of the refusal. Two sample texts, one
 * request and one session, are parsed afresh wherever they are needed, and small helpers replace a
 * single value in them, so that a refusal has one possible cause. Object form and array form are
 * both tried, also nested inside each other. The larger sets of refusals are tables of input and
 * expected text, walked by one loop.
 */
#include "main/requests.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace kivo::main {
namespace {

// Holds exactly the eight fields that have no default. The other five, from filter_known to
// expect_card, are left out so that a test can add one of them.
const char* kRequired = R"({"token": "card-1", "source": "/media/u/CARD", "client": "Cl",
  "project": "Pr", "date": "2024-05-01", "camera": "Source_01", "card": "CARD01",
  "destinations": ["/mnt/a", "/mnt/b"]})";

// Assigning through the key replaces a value that is there and adds one that is not, so the same
// helper serves required and optional keys.
Json with(const char* key, Json value) {
  Json j = Json::parse(kRequired);
  j[key] = std::move(value);
  return j;
}

// A request without expect_card decodes to an empty optional, which run_offload_work takes as "do
// not check the card".
TEST(OffloadReq, RequiredKeysOnlyTakeTheDefaults) {
  auto r = decode_offload_req(Json::parse(kRequired));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->token, "card-1");
  EXPECT_EQ(r->destinations, (std::vector<std::string>{"/mnt/a", "/mnt/b"}));
  EXPECT_FALSE(r->filter_known);
  EXPECT_EQ(r->label, "");
  EXPECT_EQ(r->layout, "");
  EXPECT_EQ(r->contents, "");
  EXPECT_FALSE(r->expect_card);
}

// Each row changes one thing about an otherwise valid request. A double brace such as {{"serial",
// 1234}} builds an object with one key, not an array.
TEST(OffloadReq, AcceptsAndRefuses) {
  struct Case {
    const char* what;
    Json req;
    const char* error;  // nullptr: accepted
  };
  // The shortest array accepted: it ends at destinations, the last field without a default. An
  // empty destination list is still a list and is not refused here.
  Json arr8 = Json::array({"t", "/s", "", "", "", "", "C", Json::array()});
  Json arr7 = arr8;
  // Index 7 is destinations, so the array now lacks a field that has no default.
  arr7.erase(7);
  Json arr13 = arr8;
  // Adds the five fields with defaults in declaration order: filter_known, label, layout,
  // contents, expect_card. The closing null stands for no expected card, and 8 + 5 gives the full
  // 13.
  for (Json v : {Json(true), Json("A"), Json("{card}"), Json("media"), Json(nullptr)}) {
    arr13.push_back(v);
  }
  Json arr14 = arr13;
  arr14.push_back(1);
  // Two fields are missing but the refusal names one. It must be date, which is declared before
  // camera, although camera is erased first here.
  Json missing = Json::parse(kRequired);
  missing.erase("camera");
  missing.erase("date");
  const Case cases[] = {
      {"unknown key", with("zzz", Json::array({1, {{"x", nullptr}}})), nullptr},
      {"expect_card null", with("expect_card", nullptr), nullptr},
      {"empty destinations", with("destinations", Json::array()), nullptr},
      {"array of 8", arr8, nullptr},
      {"array of 13", arr13, nullptr},
      {"array of 7", arr7, "invalid length 7, expected struct OffloadReq with 13 elements"},
      {"array of 14", arr14, "invalid length 14, expected struct OffloadReq with 13 elements"},
      {"first missing field", missing, "missing field `date`"},
      {"null label", with("label", nullptr), "invalid type: null, expected a string"},
      {"number in destinations", with("destinations", Json::array({"/a", 3})),
       "invalid type: integer `3`, expected a string"},
      {"filter_known as text", with("filter_known", "true"),
       "invalid type: string \"true\", expected a boolean"},
      {"serial as number", with("expect_card", {{"serial", 1234}}),
       "invalid type: integer `1234`, expected a string"},
      {"negative total_bytes", with("expect_card", {{"total_bytes", -1}}),
       "invalid value: integer `-1`, expected u64"},
      {"fractional total_bytes", with("expect_card", {{"total_bytes", 1.5}}),
       "invalid type: floating point `1.5`, expected u64"},
      {"exponent total_bytes", with("expect_card", Json::parse(R"({"total_bytes": 1e3})")),
       "invalid type: floating point `1000.0`, expected u64"},
      {"null total_bytes", with("expect_card", {{"total_bytes", nullptr}}),
       "invalid type: null, expected u64"},
      {"expect_card text", with("expect_card", "x"),
       "invalid type: string \"x\", expected struct ExpectCard"},
      {"not a record", Json("req"), "invalid type: string \"req\", expected struct OffloadReq"},
      // The history keeps the contents as sent: a contents mode's own text, or nothing.
      {"contents full", with("contents", "full"), nullptr},
      {"contents clips", with("contents", "clips"), nullptr},
      {"contents empty", with("contents", ""), nullptr},
      {"contents in capitals", with("contents", "Media"),
       R"(invalid value: string "Media", expected "full", "media", "clips" or "")"},
      {"contents with a blank", with("contents", "media "),
       R"(invalid value: string "media ", expected "full", "media", "clips" or "")"},
      {"contents of another kind", with("contents", 1),
       "invalid type: integer `1`, expected a string"},
  };
  // The trace puts the row's description into a failure message, as the loop body is the same for
  // all rows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = decode_offload_req(c.req);
    if (c.error) {
      // Stops the test when a bad request was accepted, because error() may not be read from a
      // result that holds a value.
      ASSERT_FALSE(r);
      EXPECT_EQ(plain_text(r.error()), c.error);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
  }
}

// The nested card is in array form too: serial, label, total_bytes, listing. Its size is the
// largest 64-bit value, which would not survive a detour through a floating point number.
TEST(OffloadReq, ArrayFormFillsFieldsInOrder) {
  Json a =
      Json::array({"t", "/s", "c", "p", "d", "cam", "C", Json::array({"/x"}), true, "A", "{card}",
                   "media", Json::array({"123", nullptr, 18446744073709551615ull, "ab"})});
  auto r = decode_offload_req(a);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->camera, "cam");
  EXPECT_TRUE(r->filter_known);
  EXPECT_EQ(r->layout, "{card}");
  ASSERT_TRUE(r->expect_card);
  EXPECT_EQ(r->expect_card->serial, "123");
  EXPECT_FALSE(r->expect_card->label);
  EXPECT_EQ(r->expect_card->total_bytes, 18446744073709551615ull);
  EXPECT_EQ(r->expect_card->listing, "ab");
}

// An empty object and null mean different things: the object gives a card whose details are all
// unknown, null gives no card. That is why two levels are tested, first the decoder's result and
// then the optional inside it. A null label is accepted here, because the field is optional, while
// the request's own label refuses null.
TEST(ExpectCard, EmptyObjectIsACardWithNothingKnown) {
  auto e = decode_expect_card(Json::object());
  ASSERT_TRUE(e);
  ASSERT_TRUE(*e);
  EXPECT_FALSE((*e)->serial);
  EXPECT_FALSE((*e)->label);
  EXPECT_EQ((*e)->total_bytes, 0u);
  auto labelled = decode_expect_card(Json::parse(R"({"label": null, "serial": ""})"));
  ASSERT_TRUE(labelled && *labelled);
  EXPECT_FALSE((*labelled)->label);
  EXPECT_EQ((*labelled)->serial, "");  // an empty text is a value
}

// Every layout field has a default, so an empty object is enough. Seven elements are one more than
// the record has fields. Null does not count as absent: a label that is left out becomes empty, a
// null one is refused.
TEST(LayoutFields, ObjectArrayAndRefusals) {
  auto empty = decode_layout_fields(Json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->client, "");
  auto arr = decode_layout_fields(Json::array({"c", "p", "d", "cam", "card", "A"}));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->card, "card");
  EXPECT_EQ(arr->label, "A");
  EXPECT_FALSE(decode_layout_fields(Json::array({"1", "2", "3", "4", "5", "6", "7"})));
  auto null_label = decode_layout_fields(Json::parse(R"({"label": null})"));
  ASSERT_FALSE(null_label);
  EXPECT_EQ(null_label.error(), "invalid type: null, expected a string");
}

}  // namespace
}  // namespace kivo::main

namespace kivo::main {
namespace {

// Mixes the forms on purpose. The first card is an object with only six keys, the second an array
// with all thirteen fields; the first destination is an object with an extra key, the second an
// array that stops after four fields.
const char* kSession = R"({"client": "Cl", "project": "Pr", "date": "2024-05-01",
  "verdict": "verified",
  "cards": [{"name": "A001", "camera": "FX6", "files": 3, "bytes": 18446744073709551615,
             "verified_copies": 2, "dest_count": 2},
            ["A002", "FX6", 1, 2, 1, 2, "/a/A002/CLIPS", ["/a/A002", ""], true, 7, "failed",
             "Could not read", true]],
  "destinations": [{"label": "A", "path": "/a", "status": "verified", "independence": "disk:1",
                    "operator": "extra"},
                   ["B", "/b", "partial", ""]]})";

// The pointer reaches any depth: "/cards/0/bytes" changes one number, "/cards/1" replaces a whole
// card. A last key that is absent, as in "/layout", is added.
Json session_with(const std::string& pointer, Json value) {
  Json j = Json::parse(kSession);
  j[Json::json_pointer(pointer)] = std::move(value);
  return j;
}

TEST(SessionReport, ObjectAndArrayFormsDecodeAlike) {
  auto r = decode_session_report(Json::parse(kSession));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->notes.empty());
  // The joined text is empty only if each of the five parts is empty, so one check covers them
  // all.
  EXPECT_EQ(r->layout + r->contents + r->local_time + r->local_stamp + r->paper, "");
  EXPECT_EQ(r->left_on_card, 0u);
  ASSERT_EQ(r->cards.size(), 2u);
  EXPECT_EQ(r->cards[0].bytes, 18446744073709551615ull);
  EXPECT_EQ(r->cards[0].folder, "");
  EXPECT_FALSE(r->cards[0].no_media);
  EXPECT_EQ(r->cards[0].filtered, 0u);
  // The empty entry in the list is kept, not dropped.
  EXPECT_EQ(r->cards[1].card_dirs, (std::vector<std::string>{"/a/A002", ""}));
  EXPECT_TRUE(r->cards[1].no_media);
  EXPECT_EQ(r->cards[1].filtered, 7u);
  EXPECT_EQ(r->cards[0].status + r->cards[0].error, "");
  EXPECT_EQ(r->cards[1].status, "failed");
  EXPECT_EQ(r->cards[1].error, "Could not read");
  EXPECT_FALSE(r->cards[0].on_card_only);
  EXPECT_TRUE(r->cards[1].on_card_only);
  EXPECT_EQ(r->destinations[1].status, "partial");
  EXPECT_TRUE(r->destinations[1].session_dirs.empty());

  Json j = Json::parse(kSession);
  // Six elements are the shortest report in array form, ending at destinations. The cards inside
  // still mix objects and arrays.
  Json arr = Json::array({"Cl", "Pr", "2024-05-01", "verified", j["cards"], j["destinations"]});
  auto a = decode_session_report(arr);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->cards[1].filtered, 7u);
  // The seventh element is notes, the first field that may be left out.
  arr.push_back(Json::array({"note"}));
  EXPECT_EQ(decode_session_report(arr)->notes, (std::vector<std::string>{"note"}));
}

TEST(SessionReport, Refusals) {
  Json j = Json::parse(kSession);
  // All thirteen fields plus one extra.
  Json arr14 = Json::array({"Cl", "Pr", "d", "v", j["cards"], j["destinations"], Json::array(), "",
                            "", 0, "", "", "", "extra"});
  // One short of the six that are accepted: destinations is missing.
  Json arr5 = Json::array({"Cl", "Pr", "d", "v", j["cards"]});
  Json card14 =
      Json::array({"A", "C", 1, 2, 1, 2, "", Json::array(), false, 0, "", "", false, "x"});
  // Keys are matched with their exact case. "Client" counts as an unknown key and is ignored, so
  // client is still reported as missing.
  Json client_case = Json::parse(kSession);
  client_case.erase("client");
  client_case["Client"] = "Cl";
  const std::pair<Json, const char*> cases[] = {
      {arr14, "invalid length 14, expected struct SessionReport with 13 elements"},
      {arr5, "invalid length 5, expected struct SessionReport with 13 elements"},
      {session_with("/cards/1", card14),
       "invalid length 14, expected struct CardLine with 13 elements"},
      {session_with("/cards/0/on_card_only", 1), "invalid type: integer `1`, expected a boolean"},
      {session_with("/cards/0/error", 1), "invalid type: integer `1`, expected a string"},
      {session_with("/cards/0/bytes", 1.5), "invalid type: floating point `1.5`, expected u64"},
      {session_with("/cards/0/files", -1), "invalid value: integer `-1`, expected u64"},
      {session_with("/layout", nullptr), "invalid type: null, expected a string"},
      {session_with("/cards/0/no_media", "true"),
       "invalid type: string \"true\", expected a boolean"},
      {session_with("/cards/0/filtered", -2), "invalid value: integer `-2`, expected u64"},
      {session_with("/cards/0", "A001"), "invalid type: string \"A001\", expected struct CardLine"},
      {session_with("/destinations", "x"), "invalid type: string \"x\", expected a sequence"},
      {session_with("/destinations/0/session_dirs", Json::array({1})),
       "invalid type: integer `1`, expected a string"},
      {client_case, "missing field `client`"},
  };
  for (const auto& [req, error] : cases) {
    auto r = decode_session_report(req);
    // The rows carry no description, so the failure message shows the input itself.
    ASSERT_FALSE(r) << req.dump();
    EXPECT_EQ(plain_text(r.error()), error);
  }
}

}  // namespace
}  // namespace kivo::main

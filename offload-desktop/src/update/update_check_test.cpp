/*
 * Checks version ordering, link filtering and manifest reading as pure functions, then runs the
 * daily and the operator's check against a loopback HTTPS stub. The online tests put a manifest on
 * the stub, call a check with a chosen time, then compare the answer, the number of requests and
 * the settings left on disk. Settings live under a temporary LOCALAPPDATA, so state carries over
 * between the calls of one test and their order matters. Time is passed in as a number, so day
 * limits are tested without waiting.
 */
#include "update/update_check.h"

#include <gtest/gtest.h>

#include <thread>

#include "main/endpoints.h"
#include "settings/settings_file.h"
#include "stub/https_stub.h"
#include "testing/env.h"
#include "testing/temp_dir.h"

namespace kivo::update {
namespace {

using kivo::testing::HttpsStub;
using kivo::testing::Route;
using kivo::testing::StubHosts;

constexpr char kManifest[] = "/downloads/kivo/latest.json";
constexpr char kPage[] = "https://www.ziviziruzede.com/kivo/releases/0.7.17";

TEST(UpdateCheck, Versions) {
  struct Case {
    const char* text;
    VersionTriple v;
  };
  // Each part is judged on its own, so one bad part does not spoil the rest: "1.x.3" keeps its 1
  // and 3. Spaces around a part and a leading plus are accepted. Only a lowercase "v" is dropped,
  // which leaves "V2" unreadable and gives 0.1.0. A part one above UINT64_MAX becomes 0 instead of
  // wrapping or being capped.
  const Case cases[] = {
      {"0.7.16", {0, 7, 16}},
      {"1.2", {1, 2, 0}},
      {"v2", {2, 0, 0}},
      {"vv2.1", {2, 1, 0}},
      {"V2.1", {0, 1, 0}},
      {"v1.2", {1, 2, 0}},
      {"1.x.3", {1, 0, 3}},
      {"1..2", {1, 0, 2}},
      {"1.2.3.4", {1, 2, 3}},
      {"0.7.16.1", {0, 7, 16}},
      {"", {0, 0, 0}},
      {"  ", {0, 0, 0}},
      {" 0.8 ", {0, 8, 0}},
      {"+1. 2 .+3", {1, 2, 3}},
      {"-1.2", {0, 2, 0}},
      {"1.2-beta", {1, 0, 0}},
      {".", {0, 0, 0}},
      {"18446744073709551616.1", {0, 1, 0}},
      {"18446744073709551615", {UINT64_MAX, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_version(c.text), c.v);
  }
  EXPECT_TRUE(is_newer("0.8", "0.7.16"));
  EXPECT_TRUE(is_newer("0.7.17", "0.7.16"));
  EXPECT_TRUE(is_newer("v1.2", "0.7.16"));
  // The fourth part is ignored, so both sides read as 0.7.16 and compare equal.
  EXPECT_FALSE(is_newer("0.7.16.1", "0.7.16"));
  EXPECT_FALSE(is_newer("0.7.16", "0.7.16"));
  // Parts compare as numbers: 9 is below 16, although "9" sorts after "16" as text.
  EXPECT_FALSE(is_newer("0.7.9", "0.7.16"));
  EXPECT_TRUE(is_version_text(""));
  EXPECT_TRUE(is_version_text("1..2"));
  EXPECT_FALSE(is_version_text("v1.2"));
  EXPECT_FALSE(is_version_text("0.7.17-beta"));
  EXPECT_FALSE(is_version_text(" 1.2"));
}

TEST(UpdateCheck, LinksOnlyToTheMakersSite) {
  for (const char* kept : {"https://www.ziviziruzede.com/kivo/", "https://ziviziruzede.com/x?y",
                           "https://www.ziviziruzede.com/"}) {
    EXPECT_EQ(allowed_update_url(std::string(kept)), kept);
  }
  // The match is an exact, case-sensitive prefix that includes the slash after the host. That
  // slash is what rejects a longer host such as "ziviziruzede.com.evil", and also a port or a bare
  // host.
  for (const char* dropped :
       {"https://ziviziruzede.com.evil/x", "https://www.ziviziruzede.com.evil/x",
        "http://www.ziviziruzede.com/x", "HTTPS://www.ziviziruzede.com/x",
        "https://WWW.ziviziruzede.com/x", "https://www.ziviziruzede.com:443/x",
        "https://www.ziviziruzede.com", "https://evil.example/https://ziviziruzede.com/", ""}) {
    EXPECT_EQ(allowed_update_url(std::string(dropped)), "") << dropped;
  }
  EXPECT_EQ(allowed_update_url(std::nullopt), "");
}

TEST(UpdateCheck, ManifestReading) {
  struct Case {
    const char* body;
    std::optional<LatestRelease> got;
  };
  // A bad link only empties the url, while a bad version discards the whole manifest. The version
  // is trimmed first, so "  " becomes empty and is refused, even though is_version_text accepts
  // empty text.
  const Case cases[] = {
      {R"({"version": " 0.7.17 ", "url": "https://www.ziviziruzede.com/kivo/releases/0.7.17"})",
       LatestRelease{"0.7.17", kPage}},
      {R"({"version": "0.7.17", "url": "https://ziviziruzede.com.evil/x", "extra": [1]})",
       LatestRelease{"0.7.17", ""}},
      {R"({"version": "0.7.17", "url": 5})", LatestRelease{"0.7.17", ""}},
      {R"({"version": "1..2"})", LatestRelease{"1..2", ""}},
      {R"({"version": "."})", LatestRelease{".", ""}},
      {R"({"version": "v0.7.17"})", std::nullopt},
      {R"({"version": "0.7.17-beta"})", std::nullopt},
      {R"({"version": ""})", std::nullopt},
      {R"({"version": "  "})", std::nullopt},
      {R"({"version": 17})", std::nullopt},
      {R"({"url": "https://www.ziviziruzede.com/"})", std::nullopt},
      {R"(["0.7.17"])", std::nullopt},
      {R"({"version": "0.7.17"} x)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto got = parse_latest_release(c.body);
    // Fatal on a mismatch, so the comparisons below never read an empty c.got.
    ASSERT_EQ(got.has_value(), c.got.has_value());
    if (got) {
      EXPECT_EQ(got->version, c.got->version);
      EXPECT_EQ(got->url, c.got->url);
    }
  }
}

#ifdef KIVO_TEST_HOOKS
// Tests that talk to a loopback stub: only where the seam exists.
class UpdateCheckOnline : public ::testing::Test {
 protected:
  // Declaration order matters: the environment value is built from tmp and hosts takes stub, so
  // each must exist before its user and outlive it.
  kivo::testing::TempDir tmp;
  kivo::testing::ScopedEnv local{"LOCALAPPDATA", tmp.path().string()};
  HttpsStub stub;
  StubHosts hosts{stub};

  // The values are pasted into the JSON unescaped, so they must hold no quotes or backslashes.
  void offer(const std::string& version, const std::string& url = kPage,
             std::chrono::milliseconds delay = {}) {
    stub.route(
        kManifest,
        Route{200, R"({"version": ")" + version + R"(", "url": ")" + url + R"("})", {}, delay});
  }
  // Counts every request since the fixture was built; changing the route does not reset it.
  std::size_t fetches() const { return stub.requests().size(); }
  settings::Settings stored() const { return settings::read_settings().settings; }
};

TEST_F(UpdateCheckOnline, TheDailyCheckFetchesOncePerDay) {
  offer("0.7.17");
  const std::uint64_t t0 = 1'800'000'000;
  auto a = update_check_daily(t0);  // fresh settings: never checked
  ASSERT_TRUE(a);
  EXPECT_EQ(a->latest, "0.7.17");
  EXPECT_EQ(a->url, kPage);
  EXPECT_EQ(fetches(), 1u);
  EXPECT_EQ(stored().last_update_check, t0);
  EXPECT_EQ(stored().latest_seen, "0.7.17");
  auto r = stub.requests()[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.header("Host"), main::kSiteHost);

  // Not due: the answer comes from the settings, without a request.
  offer("0.7.18");
  // One second short of a day, so the newly offered 0.7.18 must stay unseen.
  a = update_check_daily(t0 + 86'399);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->latest, "0.7.17");
  EXPECT_EQ(fetches(), 1u);
  // A clock set back never fetches.
  EXPECT_TRUE(update_check_daily(t0 - 5));
  EXPECT_EQ(fetches(), 1u);

  // Exactly 86,400 s counts as due; the limit is inclusive.
  a = update_check_daily(t0 + 86'400);
  EXPECT_EQ(fetches(), 2u);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->latest, "0.7.18");

  // A failed fetch still uses up the day and keeps what was known.
  stub.route(kManifest, Route{503});
  a = update_check_daily(t0 + 2 * 86'400);
  EXPECT_EQ(fetches(), 3u);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->latest, "0.7.18");
  EXPECT_EQ(stored().last_update_check, t0 + 2 * 86'400);

  // An equal version found by the operator's check silences the daily answer.
  offer("0.7.16.9", "http://www.ziviziruzede.com/");
  UpdateCheckAnswer now = update_check_now(t0 + 2 * 86'400 + 10);
  EXPECT_FALSE(now.failed);
  EXPECT_FALSE(now.notice);
  EXPECT_EQ(now.current, "0.7.16");
  EXPECT_EQ(stored().latest_url, "");
  EXPECT_FALSE(update_check_daily(t0 + 2 * 86'400 + 20));
}

TEST_F(UpdateCheckOnline, TheOperatorsCheck) {
  offer("0.7.17", "https://elsewhere.example/");
  UpdateCheckAnswer a = update_check_now(100);
  EXPECT_FALSE(a.failed);
  ASSERT_TRUE(a.notice);
  EXPECT_EQ(a.notice->latest, "0.7.17");
  // The refused link falls back to the product page.
  EXPECT_EQ(a.notice->url, main::kProductPage);
  EXPECT_EQ(stored().last_update_check, 100u);

  // Three ways to fail: an error status, JSON that is not an object, and a version with a leading
  // "v".
  for (Route bad : {Route{404}, Route{200, "[1]"}, Route{200, R"({"version": "v0.8"})"}}) {
    stub.route(kManifest, bad);
    a = update_check_now(200);
    EXPECT_TRUE(a.failed);
    EXPECT_FALSE(a.notice);
    // Unlike the daily check, a failed operator's check leaves the time at 100, not 200.
    EXPECT_EQ(stored().last_update_check, 100u);  // nothing stored
  }
  StubHosts closed;
  EXPECT_TRUE(update_check_now(300).failed);
}

TEST_F(UpdateCheckOnline, ASettingSavedDuringTheFetchIsKept) {
  for (bool daily : {true, false}) {
    SCOPED_TRACE(daily);
    // Start each round without settings, or the second would pass on values saved by the first.
    std::filesystem::remove_all(tmp.path() / "brenmo-offload");
    offer("0.7.17", kPage, std::chrono::milliseconds(1500));
    const std::size_t before = fetches();
    std::jthread check([&] {
      if (daily) {
        update_check_daily(1'800'000'000);
      } else {
        update_check_now(1'800'000'000);
      }
    });
    while (fetches() == before) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Saved while the check still waits for its delayed answer. A check that wrote back settings
    // it had read before the fetch would lose both values. Should this assertion fail, the jthread
    // still joins on the way out.
    ASSERT_TRUE(settings::update_settings([](settings::Settings& s) -> Status {
      s.theme = "dark";
      s.ntfy_topic = "kept";
      return {};
    }));
    check.join();
    settings::Settings s = stored();
    EXPECT_EQ(s.theme, "dark");
    EXPECT_EQ(s.ntfy_topic, "kept");
    EXPECT_EQ(s.latest_seen, "0.7.17");
    EXPECT_EQ(s.last_update_check, 1'800'000'000u);
    stub.route(kManifest, Route{404});
  }
}

TEST_F(UpdateCheckOnline, GivesUpAfterEightSeconds) {
  // The answer is valid but comes after 12 s, so only the 8 s limit can make this check fail.
  offer("0.7.17", kPage, std::chrono::seconds(12));
  EXPECT_TRUE(update_check_now(1).failed);
}

#endif  // KIVO_TEST_HOOKS

}  // namespace
}  // namespace kivo::update

/*
 * Runs a real host on a free loopback port and talks to it with an HTTP client, so the checks, the
 * routes and the dispatcher are tested together. The fixture gives each test its own host, server
 * thread and client, and post() and auth() build the requests. Most tests walk a table of cases
 * and compare whole response bodies, so a changed error text shows up here. The event test adds a
 * second client and thread, since an open stream keeps its request from returning.
 */
#include "testhost/test_host.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "base/text.h"
#include "main/app_config.h"

namespace kivo::testhost {
namespace {

class TestHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Binding happens here and not on the server thread, so the port is known and already
    // listening when the client is made.
    auto bound = host.bind(0);
    ASSERT_TRUE(bound);
    port = *bound;
    server = std::thread([this] { host.serve(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
  }
  void TearDown() override {
    // serve() returns only after stop(), so joining first would wait forever.
    host.stop();
    // When SetUp fails before starting the thread, TearDown still runs, and joining a thread that
    // never started would throw.
    if (server.joinable()) server.join();
  }
  // Adds the valid token to the given headers, so a case can vary one other header and still pass
  // the token check.
  httplib::Headers auth(httplib::Headers more = {}) {
    more.emplace("Authorization", "Bearer " + token);
    return more;
  }
  httplib::Result post(const std::string& path, const std::string& body, httplib::Headers headers) {
    return client->Post(path.c_str(), headers, body, "application/json");
  }

  std::string token = "t0k3n-for-the-test";
  // Initialised from token, so it must stay declared after it.
  TestHost host{token};
  int port = 0;
  std::thread server;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(TestHostTest, CommandsAnswerWithTheirJsonOrTheirErrorText) {
  struct Case {
    const char* path;
    const char* body;
    int status;
    const char* answer;
  };
  // The not-found texts wrap names in the Unicode isolate marks U+2068 and U+2069, hence the
  // escapes. "Drives" fails because command names are case-sensitive, and an empty body has to
  // answer just as "{}" does.
  const Case cases[] = {
      {"/invoke/has_full_disk_access", "{}", 200, "true"},
      {"/invoke/has_full_disk_access", "", 200, "true"},
      {"/invoke/Drives", "{}", 400, "\"Command \u2068Drives\u2069 not found\""},
      {"/invoke/eject_drive", "{}", 400,
       "\"invalid args `path` for command `eject_drive`: command eject_drive missing required "
       "key path\""},
      {"/invoke/drives", "{\"x\":", 400, "\"the arguments are not JSON\""},
      {"/plugin/app/version", "{}", 200, "\"0.7.16\""},
      // The host's window fits like one that cannot move.
      {"/invoke/fit_window_height", "{\"contentPx\": 100000}", 200, "null"},
      {"/plugin/updater/nope", "{}", 400,
       "\"Plugin call \u2068updater\u2069.\u2068nope\u2069 not found\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = post(c.path, c.body, auth());
    // The result is empty when no response came at all, so this must hold before r is read.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.answer);
  }
}

// The body is read through the dispatcher's reader, which stops at the first level past the
// bound: a million levels under a key no command reads are refused without being built.
TEST_F(TestHostTest, ADeeplyNestedRequestIsRefused) {
  const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  struct Case {
    const char* command;
    std::string body;
    const char* key;
  };
  // The bound has to hold under a key the command reads, under one it does not, and at the top
  // level, where the error names "args". The third body is never closed: its answer must still be
  // the nesting error, which shows that reading stops at the bound and not at the end of the text.
  const Case cases[] = {
      {"write_session_report", R"({"session": )" + deep + "}", "session"},
      {"machine_name", R"({"x": )" + deep + "}", "x"},
      {"machine_name", R"({"x": )" + std::string(1000000, '['), "x"},
      {"drives", deep, "args"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = post(std::string("/invoke/") + c.command, c.body, auth());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, "\"invalid args `" + mark_name(c.key) + "` for command `" + c.command +
                           "`: recursion limit exceeded: more than 64 levels of nesting\"");
  }
  // The host must still answer afterwards; running out of stack would have ended the whole
  // process.
  auto r = post("/invoke/has_full_disk_access", "{}", auth());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "true");
}

#ifdef KIVO_TEST_HOOKS
// Tests that talk to a loopback stub: only where the seam exists.
TEST_F(TestHostTest, OnlineServicesMeetAClosedPortWithoutAStub) {
  auto r = post("/invoke/send_contact",
                R"({"name": "n", "email": "e", "kind": "", "message": "m"})", auth());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  // The error must name the loopback address, which shows that the request did not go to a public
  // service.
  EXPECT_NE(r->body.find("127.0.0.1"), std::string::npos) << r->body;
  // The self-update outside an AppImage.
  r = post("/plugin/updater/check", "{}", auth());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "\"no installer\"");
}

#endif  // KIVO_TEST_HOOKS

TEST_F(TestHostTest, RefusesRequestsWithoutTheTokenOrFromAnotherOrigin) {
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  // The wrong token differs only in the case of its last letter. The foreign host name carries the
  // right port, so only the name can be at fault. The last row shows that a matching Origin
  // passes.
  const Case cases[] = {
      {"no token", {}, 401},
      {"wrong token", {{"Authorization", "Bearer t0k3n-for-the-tesT"}}, 401},
      {"token without the scheme", {{"Authorization", token}}, 401},
      {"another origin", auth({{"Origin", "http://evil.example"}}), 403},
      {"another port", auth({{"Origin", "http://127.0.0.1:1"}}), 403},
      {"a cross-site fetch", auth({{"Sec-Fetch-Site", "cross-site"}}), 403},
      {"another host name", auth({{"Host", "rebound.example:" + std::to_string(port)}}), 403},
      {"same origin", auth({{"Origin", "http://127.0.0.1:" + std::to_string(port)}}), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = post("/invoke/has_full_disk_access", "{}", c.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    // The page gets the same headers as the command, since the check comes before routing and must
    // treat both alike.
    auto page = client->Get("/", c.headers);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, c.status);
  }
  // The token is valid here, so the 403 comes from the rule on OPTIONS and not from the token
  // check. Without an allow header a browser will not send the cross-origin request that follows.
  auto preflight = client->Options("/invoke/has_full_disk_access", auth());
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 403);
  EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Origin"));
}

TEST_F(TestHostTest, ServesTheEmbeddedPageWithTheInterfaceAndThePolicy) {
  auto r = client->Get("/", auth());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r->get_header_value("Content-Security-Policy"), main::content_security_policy());
  std::size_t api = r->body.find("<script src=\"/kivo-api.js\"></script>");
  ASSERT_NE(api, std::string::npos);
  // The interface script must come before the page's own, which expects it to be there when it
  // starts.
  EXPECT_LT(api, r->body.find("<script type=\"module\" src=\"main.js\">"));

  auto js = client->Get("/kivo-api.js", auth());
  ASSERT_TRUE(js);
  EXPECT_NE(js->body.find("window.kivo"), std::string::npos);
  EXPECT_EQ(client->Get("/main.js", auth())->status, 200);
  EXPECT_EQ(client->Get("/assets/icon.png", auth())->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(client->Get("/nothing.html", auth())->status, 404);
  // Has a second slash and does not lie under /assets/, so it matches neither page route.
  EXPECT_EQ(client->Get("/../CMakeLists.txt", auth())->status, 404);
}

TEST_F(TestHostTest, EventsReachAnOpenStream) {
  std::string received;
  std::mutex mu;
  std::condition_variable cv;
  httplib::Client stream_client("127.0.0.1", port);
  std::thread reader([&] {
    stream_client.Get("/events", auth(), [&](const char* data, std::size_t n) {
      std::lock_guard lk(mu);
      received.append(data, n);
      cv.notify_all();
      // False ends the request, which happens once a whole event has arrived. The search starts at
      // "event:", so the blank line after ": open" does not count; while there is no "event:" yet,
      // the start is npos and nothing is found.
      return received.find("\n\n", received.find("event:")) == std::string::npos;
    });
  });
  {
    std::unique_lock lk(mu);
    // The event must wait for the stream to open: one sent with no stream registered is dropped.
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(5),
                            [&] { return received.find(": open") != std::string::npos; }));
  }
  host.app()->emit("offload-progress", R"({"token":"card-1","done_files":2})");
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(5), [&] {
      return received.find("\n\n", received.find("event:")) != std::string::npos;
    }));
  }
  // Returns because the receiver answered false on the complete event.
  reader.join();
  EXPECT_NE(received.find("event: offload-progress\ndata: {\"token\":\"card-1\",\"done_files\":2}"
                          "\n\n"),
            std::string::npos);
}

}  // namespace
}  // namespace kivo::testhost

/*
 * Exercises the form posts, the push alert and the HTTP client beneath them. The address and title
 * rules are checked without a network. The other tests exist only with KIVO_TEST_HOOKS and talk to
 * an HttpsStub on loopback. Each of them keeps a StubHosts in scope, which leads the known hosts
 * to the stub or, when built without one, to a closed port. A test sets its routes first, then
 * sends, then compares the outcome or the requests the stub recorded.
 */
#include <gtest/gtest.h>

#include "main/push.h"
#include "main/web_forms.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "stub/https_stub.h"

namespace kivo::main {
namespace {

TEST(Push, AddressAndTitle) {
  EXPECT_EQ(push_address("kivo-x7Qp2v"), "https://ntfy.sh/kivo-x7Qp2v");
  EXPECT_EQ(push_address(""), "https://ntfy.sh/");
  EXPECT_EQ(push_address("https://push.example/t"), "https://push.example/t");
  EXPECT_EQ(push_address("http://push.example/t"), "http://push.example/t");
  // The scheme is matched case-sensitively, so an upper-case one is taken for a topic name and put
  // behind the default host.
  EXPECT_EQ(push_address("HTTPS://push.example/t"), "https://ntfy.sh/HTTPS://push.example/t");

  std::string printable;
  // Cycles through codes 32 to 126, the printable ASCII characters, so nothing is filtered out and
  // only the limit of 120 shortens the 150 characters.
  for (int i = 0; i < 150; ++i) printable += static_cast<char>(32 + i % 95);
  EXPECT_EQ(push_title(printable), printable.substr(0, 120));
  // Dropped characters leave no replacement: the spaces on both sides of the dot survive, which
  // gives two in a row.
  EXPECT_EQ(push_title("Done\n\tcafé · ok"), "Donecaf  ok");
  EXPECT_EQ(push_title("\n\t·é"), "");
  std::string mixed;
  for (int i = 0; i < 110; ++i) mixed += 'a';
  for (int i = 0; i < 20; ++i) mixed += "é";
  // Of 130 characters the 20 accented ones are dropped, which leaves 110, below the limit.
  EXPECT_EQ(push_title(mixed), std::string(110, 'a'));
}

#ifdef KIVO_TEST_HOOKS
// Tests that talk to a loopback stub: only where the seam exists.
using kivo::testing::HttpsStub;
using kivo::testing::Route;
using kivo::testing::StubHosts;
using kivo::testing::test_cert;

TEST(HttpClient, FormsPostTheirBodiesByteForByte) {
  HttpsStub stub;
  StubHosts hosts(stub);
  for (const char* path :
       {"/wp-json/kivo/v1/subscribe", "/wp-json/kivo/v1/feedback", "/wp-json/kivo/v1/contact"}) {
    stub.route(path, Route{201});
  }
  ASSERT_TRUE(post_subscribe("a@b.c", "app-settings"));
  // Ratings 0 and 255 are the two ends of the eight-bit range. An absent `previous` is expected in
  // the body as an empty string, not as null or a missing key.
  ASSERT_TRUE(
      post_feedback(0, "line one\n\"two\"", "Ann", "", "", true, "app-settings", std::nullopt));
  ASSERT_TRUE(post_feedback(255, "m", "n", "Co", "e@x", false, "s", std::string("before")));
  ASSERT_TRUE(post_contact("Ann", "a@b.c", "Bug report", "Grüße ✓"));

  auto got = stub.requests();
  // The loop below uses this count to index two arrays of four, so any other count has to stop the
  // test here.
  ASSERT_EQ(got.size(), 4u);
  // Whole strings are compared, so key order matters: the keys come alphabetically. The empty
  // `website` is no argument of the calls above, yet belongs in every body, and UTF-8 text stays
  // unescaped.
  const std::string expected[] = {
      R"({"email":"a@b.c","source":"app-settings","website":""})",
      R"({"company":"","email":"","message":"line one\n\"two\"","name":"Ann","previous":"",)"
      R"("publish":true,"rating":0,"source":"app-settings","website":""})",
      R"({"company":"Co","email":"e@x","message":"m","name":"n","previous":"before",)"
      R"("publish":false,"rating":255,"source":"s","website":""})",
      R"({"email":"a@b.c","kind":"Bug report","message":"Grüße ✓","name":"Ann","website":""})",
  };
  const char* paths[] = {"/wp-json/kivo/v1/subscribe", "/wp-json/kivo/v1/feedback",
                         "/wp-json/kivo/v1/feedback", "/wp-json/kivo/v1/contact"};
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].method, "POST");
    EXPECT_EQ(got[i].path, paths[i]);
    EXPECT_EQ(got[i].body, expected[i]);
    EXPECT_EQ(got[i].header("Content-Type"), "application/json");
    // The connection goes to the stub, but the header must still name the real site.
    EXPECT_EQ(got[i].header("Host"), net::kSiteHost);
    EXPECT_EQ(got[i].header("User-Agent"), std::string("Kivo/0.7.16 (+") + net::kProductPage + ")");
  }
}

TEST(HttpClient, StatusesOutside2xxAreTheServersAnswer) {
  HttpsStub stub;
  StubHosts hosts(stub);
  struct Case {
    int status;
    const char* error;  // none: success
  };
  const Case cases[] = {
      {200, nullptr},
      {201, nullptr},
      {204, nullptr},
      {404, "the server answered 404 Not Found"},
      {500, "the server answered 500 Internal Server Error"},
      {599, "the server answered 599 <unknown status code>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // The same path gets a new answer in each round. The body "ignored" must not show up in the
    // error, which is made from the status alone; 599 has no standard reason phrase and still
    // gives a full sentence.
    stub.route("/wp-json/kivo/v1/subscribe", Route{c.status, "ignored"});
    auto r = post_subscribe("a@b.c", "s");
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.error);
    } else {
      EXPECT_TRUE(r) << r.error().text;
    }
  }
}

TEST(HttpClient, WithoutAStubTheKnownHostsMeetAClosedPort) {
  StubHosts closed;
  for (auto r : {post_subscribe("a", "b"), post_contact("a", "b", "c", "d")}) {
    ASSERT_FALSE(r);
    // Leaving out the first letter lets the search match both "Connect" and "connect".
    EXPECT_NE(r.error().text.find("onnect"), std::string::npos) << r.error().text;
  }
  // The same with nothing set at all, as in every test process that forgets a stub.
  net::http_hooks() = {};
  auto r = post_feedback(0, "m", "", "", "", false, "s", std::nullopt);
  ASSERT_FALSE(r);
  // An error that starts this way would mean some server had replied, so the request would have
  // left the test's control.
  EXPECT_FALSE(r.error().text.starts_with("the server answered")) << r.error().text;
}

TEST(HttpClient, CertificatesAreChecked) {
  // The stub's certificate comes from another authority than the one trusted.
  HttpsStub stub(test_cert("other"));
  StubHosts hosts(stub, test_cert());
  stub.route("/wp-json/kivo/v1/contact", Route{200});
  auto r = post_contact("a", "b", "c", "d");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("certificate"), std::string::npos) << r.error().text;
  // The refusal has to come before the form's contents are sent, so the stub must have recorded
  // nothing.
  EXPECT_TRUE(stub.requests().empty());
}

TEST(HttpClient, RedirectsStayOnHttps) {
  HttpsStub stub;
  auto plain = HttpsStub::plain();
  StubHosts hosts(stub);
  plain->route("/plain", Route{200, "plain"});
  // Both chains start on HTTPS: this one stays there and ends at /final, the next one points to
  // the plain HTTP server.
  stub.route("/to-https", Route{302, "", {{"Location", stub.url("/final")}}});
  stub.route("/to-http", Route{302, "", {{"Location", plain->url("/plain")}}});
  stub.route("/final", Route{200, "final"});
  auto client = net::http_client(5);
  ASSERT_TRUE(client);
  auto r = client->send({"GET", std::string(net::kSiteUrl) + "/to-https", {}, ""});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "final");
  r = client->send({"GET", std::string(net::kSiteUrl) + "/to-http", {}, ""});
  EXPECT_FALSE(r);
  // The error alone could also come from a failed connection; the empty list shows that the plain
  // server was never asked.
  EXPECT_TRUE(plain->requests().empty());
}

TEST(HttpClient, TheTimeOutCoversTheWholeRequest) {
  HttpsStub stub;
  StubHosts hosts(stub);
  // The answer is ready only after four seconds, while the client below is made with a limit of 1.
  stub.route("/slow", Route{200, "late", {}, std::chrono::seconds(4)});
  auto client = net::http_client(1);
  ASSERT_TRUE(client);
  auto r = client->send({"GET", std::string(net::kSiteUrl) + "/slow", {}, ""});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("timed out"), std::string::npos) << r.error().text;
}

TEST(HttpClient, AFormGivesUpAfterTwentySeconds) {
  HttpsStub stub;
  StubHosts hosts(stub);
  // The delay of 25 seconds lies past the limit, and the error text has to name the 20, which pins
  // the value. The test therefore really waits that long.
  stub.route("/wp-json/kivo/v1/feedback", Route{200, "", {}, std::chrono::seconds(25)});
  auto r = post_feedback(0, "m", "", "", "", true, "s", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("timed out after 20"), std::string::npos) << r.error().text;
}

TEST(Push, PostsTheBodyRawWithTheFilteredTitle) {
  HttpsStub stub;
  StubHosts hosts(stub);
  stub.route("/kivo-topic", Route{200});
  stub.route("/t", Route{200});
  PushOutcome out = post_push("kivo-topic", "Verified\n2 cards ✓ ok", "line 1\nline 2 ✓");
  EXPECT_FALSE(out.error);
  EXPECT_FALSE(out.unencrypted);
  // A loopback topic is used as given.
  out = post_push(stub.url("/t"), "", "b");
  // The streamed value is evaluated only when the expectation fails, which is exactly when `error`
  // holds something to dereference.
  EXPECT_FALSE(out.error) << *out.error;

  auto got = stub.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/kivo-topic");
  EXPECT_EQ(got[0].header("Host"), net::kPushHost);
  // The line break and the check mark are gone from the title, while the body below keeps both
  // kinds of character.
  EXPECT_EQ(got[0].header("Title"), "Verified2 cards  ok");
  EXPECT_EQ(got[0].body, "line 1\nline 2 ✓");
  EXPECT_FALSE(got[0].has("Content-Type"));
  EXPECT_EQ(got[1].path, "/t");
  EXPECT_EQ(got[1].header("Title"), "");
}

TEST(Push, OutcomesOfAnAlert) {
  HttpsStub stub;
  StubHosts hosts(stub);
  stub.route("/down", Route{500});
  EXPECT_EQ(post_push("down", "t", "b").error, "the server answered 500 Internal Server Error");
  auto plain = HttpsStub::plain();
  plain->route("/t", Route{200});
  PushOutcome out = post_push(plain->url("/t"), "t", "b");
  // Delivery and encryption are reported separately: a plain HTTP topic that accepts the alert
  // gives no error but sets the flag.
  EXPECT_FALSE(out.error);
  EXPECT_TRUE(out.unencrypted);
  // From here on the known hosts lead to a closed port, so a failed connection has to appear in
  // `error` just like a bad status.
  StubHosts closed;
  EXPECT_TRUE(post_push("t", "t", "b").error);
}

TEST(Push, GivesUpAfterTenSeconds) {
  HttpsStub stub;
  StubHosts hosts(stub);
  // Alerts give up sooner than forms, after ten seconds instead of twenty, so a delay of 15 is
  // enough here.
  stub.route("/slow", Route{200, "", {}, std::chrono::seconds(15)});
  auto out = post_push("slow", "t", "b");
  ASSERT_TRUE(out.error);
  EXPECT_NE(out.error->find("timed out after 10"), std::string::npos) << *out.error;
}

#endif  // KIVO_TEST_HOOKS

}  // namespace
}  // namespace kivo::main

/*
 * Checks that known hosts are rerouted to this machine and that the test flags are taken out of an
 * argument list. The stub port, CA file and pick queue outlive the call that sets them, so the
 * order of steps in the flags test matters. A build without KIVO_TEST_HOOKS compiles a single test
 * instead, which expects no route.
 */
#include "main/test_hooks.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "main/endpoints.h"

namespace kivo::main::test_hooks {
namespace {

#ifdef KIVO_TEST_HOOKS

int connect_to(const Route& r) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(r.port));
  ::inet_pton(AF_INET, r.address.c_str(), &a.sin_addr);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // errno is read before close(), which may overwrite it.
  int code = rc == 0 ? 0 : errno;
  ::close(fd);
  return code;
}

TEST(TestHooks, TheProgramsOwnHostsStayOnThisMachine) {
  for (auto host : kKnownHosts) {
    auto route = route_for(host);
    ASSERT_TRUE(route) << host;
    EXPECT_EQ(route->address, "127.0.0.1");
    // The exact errno matters: a timeout or an unreachable network would also fail to connect, but
    // with another code.
    EXPECT_EQ(connect_to(*route), ECONNREFUSED) << host;
  }
  EXPECT_FALSE(route_for("127.0.0.1"));  // a loopback push topic is used as given
}

TEST(TestHooks, FlagsAreTakenAndTheRestLeft) {
  auto rest = take_test_flags({"--port", "0", "--http-stub", "4443", "--ca-file", "/tmp/ca.pem",
                               "--pick", "\"/media/x\"", "--pick", "null", "--token", "t"});
  ASSERT_TRUE(rest) << rest.error().text;
  EXPECT_EQ(*rest, (std::vector<std::string>{"--port", "0", "--token", "t"}));
  auto route = route_for(kSiteHost);
  ASSERT_TRUE(route);
  EXPECT_EQ(route->port, 4443);
  EXPECT_EQ(route->ca_file, "/tmp/ca.pem");
  EXPECT_TRUE(picks_queued());
  EXPECT_EQ(next_pick("/start"), "/media/x");
  EXPECT_EQ(last_pick_start(), "/start");
  EXPECT_EQ(next_pick(std::nullopt), std::nullopt);
  EXPECT_EQ(next_pick(std::nullopt), std::nullopt);  // an empty queue cancels
  EXPECT_FALSE(last_pick_start());

  // Rejected in turn: one drive flag without its companions, a port that is no number, and valid
  // JSON that is neither a path nor null.
  EXPECT_FALSE(take_test_flags({"--mountinfo", "/m"}));
  EXPECT_FALSE(take_test_flags({"--http-stub", "x"}));
  EXPECT_FALSE(take_test_flags({"--pick", "3"}));
  // Without this, later tests in the process would still be routed to port 4443.
  set_http_stub(closed_port());
}

#else

TEST(TestHooks, ReleaseBuildsSendRequestsWhereTheyAreAddressed) {
  EXPECT_FALSE(route_for(kSiteHost));
}

#endif

}  // namespace
}  // namespace kivo::main::test_hooks

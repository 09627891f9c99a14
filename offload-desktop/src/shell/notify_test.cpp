#include <gtest/gtest.h>

#include "main/test_call.h"
#include "shell/bridge.h"
#include "testing/env.h"
#include "testing/notifications_stand_in.h"

namespace kivo::shell {
namespace {

using kivo::testing::ScopedEnv;

TEST(NotifyDone, ReachesTheDesktopsNotificationService) {
  kivo::testing::NotificationsStandIn service;
  if (!service.running()) GTEST_SKIP() << service.why_not();
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", service.address());
  auto a = main::call_command("notify_done", R"({"title": "Kivo: 2 cards verified",
                                                 "body": "Safe to format: A001, <b>B002</b>"})",
                              std::make_shared<ShellApp>());
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.payload, "null");
  auto shown = service.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].app_name, "Kivo");
  EXPECT_EQ(shown[0].summary, "Kivo: 2 cards verified");
  EXPECT_EQ(shown[0].body, "Safe to format: A001, <b>B002</b>");
}

TEST(NotifyDone, WithoutASessionBusAnswersNullAndSaysWhy) {
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kivo-test-bus");
  ::testing::internal::CaptureStderr();
  auto a = main::call_command("notify_done", R"({"title": "t", "body": "b"})",
                              std::make_shared<ShellApp>());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(a.payload, "null");
  EXPECT_TRUE(err.starts_with("desktop notification failed: ")) << err;
  EXPECT_TRUE(err.ends_with("\n"));
  // The first line break is also the last character, so the reason is exactly one line.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

}  // namespace
}  // namespace kivo::shell

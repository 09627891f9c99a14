/*
 * Sends calls through plugin_call with no app and a host that refuses to relaunch, then compares
 * the answers' text. The test behind KIVO_TEST_HOOKS registers a run, sees the install refused,
 * and tries again once the run is gone. Both tests fix APPIMAGE first, because the updater's
 * answers depend on it.
 */
#include "main/plugins.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "main/run_registry.h"
#include "main/test_reply.h"
#include "testing/env.h"

namespace kivo::main {
namespace {

class NoRelaunch : public PluginHost {
 public:
  Status relaunch() override { return fail(Error::other("no relaunch here")); }
};

TestReply::Answer plugin(std::string_view name, std::string_view op) {
  NoRelaunch host;
  auto reply = std::make_shared<TestReply>();
  plugin_call(name, op, host, nullptr, reply);
  // The updater's calls answer from a worker, so the reply has to be waited for. The host may live
  // on this stack because plugin_call uses it only before returning.
  auto a = reply->wait();
  EXPECT_TRUE(a);
  return a.value_or(TestReply::Answer{false, "no answer"});
}

#ifdef KIVO_TEST_HOOKS
// Tests that talk to a loopback stub: only where the seam exists.
TEST(Plugins, TheUpdaterWaitsForTheWorkInProgress) {
  kivo::testing::ScopedEnv appimage{"APPIMAGE", "/tmp/kivo-plugins-test/Kivo.AppImage"};
  ASSERT_TRUE(run_registry().register_run({"plugins-run", "/card", {"/dest"}}));
  EXPECT_TRUE(work_in_progress());
  auto a = plugin("updater", "install");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "an offload is running - update when it has finished");
  // The registry is shared by the whole process, so a run left in it would also block later tests.
  run_registry().unregister_run("plugins-run");
  EXPECT_FALSE(work_in_progress());
  // Free to go: the manifest's host is a closed port here.
  a = plugin("updater", "install");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.payload.find("127.0.0.1"), std::string::npos) << a.payload;
}

#endif  // KIVO_TEST_HOOKS

TEST(Plugins, OtherCalls) {
  kivo::testing::ScopedEnv appimage{"APPIMAGE", std::nullopt};
  // A successful payload is JSON text and keeps its quotes; the errors below are plain text.
  EXPECT_EQ(plugin("app", "version").payload, "\"0.7.16\"");
  EXPECT_EQ(plugin("updater", "check").payload, "no installer");
  EXPECT_EQ(plugin("updater", "install").payload, "no installer");
  EXPECT_EQ(plugin("process", "relaunch").payload, "no relaunch here");
  EXPECT_EQ(plain_text(plugin("process", "exit").payload), "Plugin call process.exit not found");
  // Names of 65,536 characters must come back as their first 40 and an ellipsis, each part
  // shortened separately.
  const std::string big(1 << 16, 'p'), cut = std::string(40, 'p') + "…";
  EXPECT_EQ(plugin(big, big).payload,
            "Plugin call " + mark_name(cut) + "." + mark_name(cut) + " not found");
}

}  // namespace
}  // namespace kivo::main

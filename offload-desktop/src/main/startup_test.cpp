/*
 * Runs run_main against a builder that records calls in place of a web view. The builder and the
 * replaced steps write to one shared log, so the order across both can be compared as a single
 * list. The handlers the builder receives are kept and called afterwards, to show that they are
 * the program's own.
 */
#include "main/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <vector>

#include "main/run_registry.h"

namespace kivo::main {
namespace {

// Keeps what start-up hands over and answers run at once, without a window or an event loop.
class FakeBuilder : public AppBuilder {
 public:
  std::vector<std::string>* log;
  // When set, run fails with this text, after it has logged the call and kept the configuration.
  std::optional<std::string> run_error;
  SchemeHandler scheme;
  WindowEventHandler events;
  InvokeHandler invoke;
  // Stays empty when start-up ends before run, which the failure test relies on.
  std::optional<AppConfig> ran_with;

  explicit FakeBuilder(std::vector<std::string>* l) : log(l) {}
  void add_plugin(Plugin p) override { log->push_back("plugin " + std::to_string(int(p))); }
  void register_uri_scheme(const std::string& s, SchemeHandler h) override {
    log->push_back("scheme " + s);
    scheme = std::move(h);
  }
  void set_window_event_handler(WindowEventHandler h) override {
    log->push_back("window events");
    events = std::move(h);
  }
  void set_invoke_handler(InvokeHandler h) override {
    log->push_back("invoke");
    invoke = std::move(h);
  }
  Status run(const AppConfig& c) override {
    log->push_back("run");
    ran_with = c;
    if (run_error) return fail(Error::other(*run_error));
    return {};
  }
};

// Steps that touch neither the user's key file nor the real data home. The log must outlive the
// returned steps, since they hold the pointer. With stack given, the size of the stack that
// build_config runs on is stored there.
StartupSteps steps(std::vector<std::string>* log, std::size_t* stack = nullptr) {
  StartupSteps s;
  s.remove_legacy_key_file = [log] { log->push_back("legacy key"); };
  s.data_home = [] { return std::optional<std::filesystem::path>("/home/u/.local/share"); };
  s.build_config = [log, stack](const std::optional<std::filesystem::path>& dir) {
    log->push_back("config");
    if (stack) {
      pthread_attr_t attr;
      // Asks about the running thread, so the number describes the thread start-up made and not
      // the test's own.
      pthread_getattr_np(pthread_self(), &attr);
      pthread_attr_getstacksize(&attr, stack);
      pthread_attr_destroy(&attr);
    }
    return build_app_config(dir);
  };
  return s;
}

TEST(Startup, AssemblesTheApplicationInOrder) {
  std::vector<std::string> log;
  std::size_t stack = 0;
  FakeBuilder b(&log);
  EXPECT_EQ(run_main(b, steps(&log, &stack)), 0);
  // The plugin numbers are the enum values in order, from kDialog as 0 to kProcess as 3.
  EXPECT_EQ(log, (std::vector<std::string>{"legacy key", "plugin 0", "plugin 1", "plugin 2",
                                           "plugin 3", "scheme rozaveruva", "window events",
                                           "invoke", "config", "run"}));
  // At least, because the system may round a stack size up.
  EXPECT_GE(stack, 8u * 1024 * 1024);
  ASSERT_TRUE(b.ran_with);
  const AppConfig& c = *b.ran_with;
  EXPECT_EQ(c.product_name, "Kivo");
  EXPECT_EQ(c.version, "0.7.16");
  EXPECT_EQ(c.identifier, "com.ziviziruzede.kivo");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.width, 1200);
  EXPECT_EQ(c.window.height, 880);
  EXPECT_EQ(c.window.min_width, 720);
  EXPECT_EQ(c.window.min_height, 600);
  EXPECT_TRUE(c.update_endpoint.ends_with("/downloads/kivo/update.json"));
  // The fixed data home from steps with the identifier added.
  EXPECT_EQ(c.web_data_dir, std::filesystem::path("/home/u/.local/share/com.ziviziruzede.kivo"));

  // The handlers installed are the program's own.
  auto stop = run_registry().register_run({"startup-run", "", {}})->stop;
  // A close request must raise the stop flag of a registered run, which an empty or foreign
  // handler would not do.
  b.events("main", WindowEvent::kCloseRequested);
  EXPECT_TRUE(stop->load());
  // The registry is shared by the whole process, so the run is taken out again for later tests.
  run_registry().unregister_run("startup-run");
  EXPECT_FALSE(b.scheme("main", "/"));
}

TEST(Startup, FatalFailuresExitWith101AndSayWhy) {
  std::vector<std::string> log;
  FakeBuilder b(&log);
  b.run_error = "the web view could not be started";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_main(b, steps(&log)), 101);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "error while running Kivo: the web view could not be started\n");

  FakeBuilder b2(&log);
  StartupSteps broken = steps(&log);
  broken.build_config = [](const std::optional<std::filesystem::path>&) -> Result<AppConfig> {
    return fail(Error::other("no page"));
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_main(b2, broken), 101);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("no page"), std::string::npos);
  // The whole failure fits on one line, however many parts the message is joined from.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_FALSE(b2.ran_with);
}

}  // namespace
}  // namespace kivo::main

/*
 * Assembles the application and runs it: run_main hands plugins and handlers to the builder, has a
 * thread build the configuration, and gives the result to builder.run, which returns when the
 * event loop ends. A failure of the thread, the configuration or the run goes through stop, which
 * prints one message and yields the exit status.
 */
#include "main/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "main/commands.h"
#include "main/report_scheme.h"

namespace kivo::main {

namespace {

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

// Lives on run_main's stack. The thread fills config, and run_main reads it only after the join,
// so no lock is needed.
struct ConfigJob {
  const StartupSteps* steps;
  std::optional<std::filesystem::path> data_home;
  std::optional<Result<AppConfig>> config;
};

void* build_config_thread(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  job->config = job->steps->build_config(job->data_home);
  return nullptr;
}

int stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  return kFatalExit;
}

}  // namespace

int run_main(AppBuilder& builder, const StartupSteps& steps) {
  // An empty function is skipped, as with data_home below.
  if (steps.remove_legacy_key_file) steps.remove_legacy_key_file();

  builder.add_plugin(Plugin::kDialog);
  builder.add_plugin(Plugin::kNotification);
  builder.add_plugin(Plugin::kUpdater);
  builder.add_plugin(Plugin::kProcess);
  builder.register_uri_scheme(kReportScheme, serve_report_scheme);
  builder.set_window_event_handler(on_window_event);
  builder.set_invoke_handler(invoke_handler);

  // The configuration is built on a thread with a large stack, as the framework's generated
  // configuration expects.
  ConfigJob job{&steps, steps.data_home ? steps.data_home() : std::nullopt, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, build_config_thread, &job);
  pthread_attr_destroy(&attr);
  // The pthread calls return their error number and do not set errno, so strerror takes rc.
  if (rc != 0) {
    return stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  }
  pthread_join(thread, nullptr);
  if (!job.config || !*job.config) {
    std::string why = job.config ? job.config->error().text : "no configuration";
    return stop("the built-in application configuration failed while being created: " + why);
  }

  auto ran = builder.run(**job.config);
  if (!ran) return stop("error while running Kivo: " + ran.error().text);
  return 0;
}

}  // namespace kivo::main

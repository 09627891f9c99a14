// The program's start-up: the order in which the application is assembled and run, and the exit
// status 101 of a fatal start-up failure.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "main/app_config.h"
#include "main/call.h"
#include "main/window_events.h"
#include "platform/user_dirs.h"
#include "settings/data_dir.h"

namespace kivo::main {

inline constexpr int kFatalExit = 101;

enum class Plugin { kDialog, kNotification, kUpdater, kProcess };

using SchemeHandler =
    std::function<std::optional<std::string>(std::string_view label, std::string_view path)>;
using WindowEventHandler = std::function<void(std::string_view label, WindowEvent event)>;
using InvokeHandler = std::function<bool(Call call)>;

// The web-view framework as start-up assembles it.
class AppBuilder {
 public:
  virtual ~AppBuilder() = default;
  virtual void add_plugin(Plugin plugin) = 0;
  virtual void register_uri_scheme(const std::string& scheme, SchemeHandler handler) = 0;
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;
  virtual void set_invoke_handler(InvokeHandler handler) = 0;
  // Builds the application, opens its window and runs the event loop until it ends; the error
  // is the framework's description of why it could not.
  virtual Status run(const AppConfig& config) = 0;
};

// The steps start-up takes from its neighbours; the defaults are the program's own.
struct StartupSteps {
  std::function<void()> remove_legacy_key_file = settings::remove_legacy_key_file;
  // The user's data home: the web view keeps its own data in a folder named by the identifier
  // there, beside the data folder, which start-up never creates.
  std::function<std::optional<std::filesystem::path>()> data_home = platform::user_data_home;
  std::function<Result<AppConfig>(const std::optional<std::filesystem::path>&)> build_config =
      build_app_config;
};

// The process's main: 0 when the event loop ended, 101 after a fatal start-up failure (its
// message on standard error).
int run_main(AppBuilder& builder, const StartupSteps& steps);

}  // namespace kivo::main

// The framework's own page functions beside the commands: the application's version, the
// self-update and the relaunch.
#pragma once

#include <string_view>

#include "base/error.h"
#include "main/json.h"

namespace kivo::main {

// What a plugin call needs of the window layer.
class PluginHost {
 public:
  virtual ~PluginHost() = default;
  // Starts the program again with the same arguments and ends this one.
  virtual Status relaunch() = 0;
};

// "app"/"version", "updater"/"check" and "install", "process"/"relaunch"; anything else is
// refused with "Plugin call PLUGIN.OP not found".
Result<OrderedJson> plugin_call(std::string_view plugin, std::string_view op, PluginHost& host);

}  // namespace kivo::main

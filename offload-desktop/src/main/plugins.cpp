#include "main/plugins.h"

#include <string>

#include "main/app_config.h"

namespace kivo::main {

Result<OrderedJson> plugin_call(std::string_view plugin, std::string_view op, PluginHost& host) {
  if (plugin == "app" && op == "version") return kVersion;
  if (plugin == "updater" && (op == "check" || op == "install")) {
    return fail(Error::other("the updater is not available yet"));
  }
  if (plugin == "process" && op == "relaunch") {
    auto ok = host.relaunch();
    if (!ok) return fail(ok.error());
    return nullptr;
  }
  return fail(
      Error::other("Plugin call " + std::string(plugin) + "." + std::string(op) + " not found"));
}

}  // namespace kivo::main

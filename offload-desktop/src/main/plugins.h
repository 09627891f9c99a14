// The framework's own page functions beside the commands: the application's version, the
// self-update and the relaunch.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "main/call.h"
#include "main/json.h"

namespace kivo::main {

// What a plugin call needs of the window layer.
class PluginHost {
 public:
  virtual ~PluginHost() = default;
  // Starts the program again with the same arguments and ends this one.
  virtual Status relaunch() = 0;
};

// The event that carries the self-update's download progress to the page: {"event": "Started",
// "data": {"contentLength": N or null}}, {"event": "Progress", "data": {"chunkLength": N}},
// {"event": "Finished"}.
inline constexpr char kUpdateDownloadEvent[] = "update-download";

// True while an offload run, an archive re-check or a PDF job is registered: an update must not
// replace the program under them.
bool work_in_progress();

// "app"/"version", "updater"/"check" and "install", "process"/"relaunch"; anything else is
// refused with "Plugin call PLUGIN.OP not found". The updater's calls run on the worker pool and
// answer through `reply` when they end; `app` carries their events.
void plugin_call(std::string_view plugin, std::string_view op, PluginHost& host,
                 std::shared_ptr<App> app, std::shared_ptr<Reply> reply);

}  // namespace kivo::main

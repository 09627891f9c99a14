/*
 * Answers the page's calls for the version, the updater and the relaunch, chosen by plugin and
 * operation name. The version and the relaunch are answered before plugin_call returns; the
 * updater's two calls are handed to run_long_command together with the reply. Both pass
 * work_in_progress to the update code as its busy test. During an install the download callbacks
 * turn each step into JSON and emit it through the app.
 */
#include "main/plugins.h"

#include <string>

#include "base/text.h"
#include "main/app_config.h"
#include "main/jobs.h"
#include "main/run_registry.h"
#include "report_pdf/pdf_job.h"
#include "update/self_update.h"

namespace kivo::main {

namespace {

update::UpdateOptions update_options() {
  update::UpdateOptions o;
  o.busy = work_in_progress;
  return o;
}

Result<OrderedJson> updater_check() {
  auto offer = update::check_update(update_options());
  if (!offer) return fail(offer.error());
  // Two layers: a failed check was returned above as an error, while a check without an offer
  // answers null.
  if (!*offer) return nullptr;
  OrderedJson j;
  j["version"] = (*offer)->version;
  j["body"] = (*offer)->notes;
  return j;
}

Result<OrderedJson> updater_install(const std::shared_ptr<App>& app) {
  auto emit = [&](OrderedJson payload) {
    // Without an app the events are dropped and the install goes on.
    if (app) app->emit(kUpdateDownloadEvent, dump(payload));
  };
  update::DownloadEvents events;
  // The callbacks capture locals of this function by reference, so they must not be called after
  // it returns.
  events.started = [&](std::optional<std::uint64_t> length) {
    emit({{"event", "Started"},
          {"data", {{"contentLength", length ? OrderedJson(*length) : OrderedJson()}}}});
  };
  events.progress = [&](std::uint64_t chunk) {
    emit({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
  };
  events.finished = [&] { emit({{"event", "Finished"}}); };
  auto ok = update::install_update(update_options(), events);
  if (!ok) return fail(ok.error());
  return nullptr;
}

}  // namespace

bool work_in_progress() {
  return !run_registry().live_run_paths().empty() || archive_check_running() ||
         report_pdf::running_pdf_jobs() > 0;
}

void plugin_call(std::string_view plugin, std::string_view op, PluginHost& host,
                 std::shared_ptr<App> app, std::shared_ptr<Reply> reply) {
  auto answer = [&](const Result<OrderedJson>& r) {
    if (r) {
      reply->resolve(dump(*r));
    } else {
      reply->reject(r.error().text);
    }
  };
  if (plugin == "app" && op == "version") return answer(OrderedJson(kVersion));
  if (plugin == "updater" && op == "check") {
    // The reply is moved away here and `answer` refers to that same pointer, so the updater
    // branches must return without using `answer`.
    return run_long_command(std::move(reply), AnswerKind::kResult, nullptr, updater_check);
  }
  if (plugin == "updater" && op == "install") {
    // The lambda owns its share of the app, which keeps it alive until the worker has finished.
    return run_long_command(std::move(reply), AnswerKind::kResult, nullptr,
                            [app = std::move(app)] { return updater_install(app); });
  }
  if (plugin == "process" && op == "relaunch") {
    auto ok = host.relaunch();
    if (!ok) return answer(fail(ok.error()));
    return answer(nullptr);
  }
  answer(fail(
      Error::other("Plugin call " + quoted_value(plugin) + "." + quoted_value(op) + " not found")));
}

}  // namespace kivo::main

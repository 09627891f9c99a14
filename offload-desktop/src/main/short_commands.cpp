#include "main/short_commands.h"

#include <cstdio>

#include "base/text.h"
#include "camera/registry.h"
#include "card/name_checks.h"
#include "history/history.h"
#include "main/camera_detect.h"
#include "platform/open_uri.h"

namespace kivo::main {

namespace {

// Entries `offload_history` answers when the page names no limit.
constexpr std::uint64_t kDefaultHistoryLimit = 300;

}  // namespace

Result<std::string> web_link(std::string_view url) {
  std::string_view link = trim(url);
  const auto refuse = [] { return fail(Error::invalid_input(kOnlyWebLinks)); };
  if (!link.starts_with("https://") && !link.starts_with("http://")) return refuse();
  // Links come from the news feed and the update server too: nothing in one may end the
  // argument early or hide part of it from the operator.
  for (std::size_t i = 0; i < link.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(link[i]);
    if (c < 0x20 || c == 0x7F || c == '"' || white_space_len(link, i) > 0) return refuse();
  }
  return std::string(link);
}

Result<OrderedJson> open_url(const Args& a, const Call&) {
  auto link = web_link(a.text("url"));
  if (!link) return fail(std::move(link.error()));
  if (Status s = platform::open_uri(*link); !s) return fail(std::move(s.error()));
  return nullptr;
}

Result<OrderedJson> offload_history(const Args& a, const Call&) {
  const std::uint64_t limit = a.opt_whole("limit").value_or(kDefaultHistoryLimit);
  OrderedJson list = OrderedJson::array();
  for (const history::Entry& e : history::read_history(static_cast<std::size_t>(limit))) {
    list.push_back(history::entry_to_json(e));
  }
  return list;
}

Result<OrderedJson> clear_offload_history(const Args&, const Call&) {
  if (Status s = history::delete_history(); !s) return fail(std::move(s.error()));
  return nullptr;
}

Result<OrderedJson> register_camera(const Args& a, const Call&) {
  // Every card of the camera is filed under this name: one the offload refuses is never saved.
  if (auto refused = card::validate_name_part("camera", a.text("name"))) {
    return fail(Error::invalid_input(*refused));
  }
  camera::CameraRegistry registry = camera::load_camera_registry(camera::registry_path());
  if (Status s = camera::register_camera_name(registry, a.text("code"), a.text("name")); !s) {
    return fail(std::move(s.error()));
  }
  clear_camera_cache();
  return nullptr;
}

Result<OrderedJson> notify_done(const Args& a, const Call& c) {
  Status shown = c.app ? c.app->notify(a.text("title"), a.text("body"))
                       : fail(Error::other("no application to show it"));
  // The page learns nothing of a failed notification.
  if (!shown) std::fprintf(stderr, "desktop notification failed: %s\n", shown.error().text.c_str());
  return nullptr;
}

}  // namespace kivo::main

/*
 * Turns GIO's launch result and its GError into a Status.
 */
#include "platform/open_uri.h"

#include <gio/gio.h>

namespace kivo::platform {

Status open_uri(const std::string& uri) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return {};
  std::string text = err ? err->message : "no program could open the link";
  // Frees the message, so the copy above comes first.
  g_clear_error(&err);
  return fail(Error::other(text));
}

}  // namespace kivo::platform

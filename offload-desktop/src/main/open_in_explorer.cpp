#include "main/open_in_explorer.h"

#include <gio/gio.h>

namespace kivo::main {

Status open_in_explorer(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  GError* err = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &err);
  // Freed before the result is tested, so both outcomes release it.
  g_free(uri);
  if (!ok) {
    std::string text = err ? err->message : "no program could open it";
    g_clear_error(&err);
    return fail(Error::other(text));
  }
  return {};
}

}  // namespace kivo::main

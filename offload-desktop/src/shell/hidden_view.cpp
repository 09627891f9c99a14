/*
 * Builds and tears down offscreen WebKit views that share the application's web context but have
 * their own content manager. The init script is registered before the view exists, so it is in
 * place for the first load. The label is attached to both view and window, and the view is locked
 * down before it is shown. Closing reports the event first and then destroys the widgets.
 */
#include "shell/hidden_view.h"

#include <atomic>

#include "shell/shell.h"

namespace kivo::shell {

std::string next_report_view_label() {
  static std::atomic<unsigned> counter{0};
  // The atomic increment gives concurrent callers distinct labels, starting at "report-pdf-1".
  return "report-pdf-" + std::to_string(++counter);
}

HiddenView new_hidden_view(const std::string& label, int width, int height,
                           const std::string& init_script) {
  HiddenView v;
  v.window = gtk_offscreen_window_new();
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  if (!init_script.empty()) {
    WebKitUserScript* script =
        webkit_user_script_new(init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
  v.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state().context,
                                        "user-content-manager", ucm, nullptr));
  // The view holds its own reference to the content manager.
  g_object_unref(ucm);
  set_view_label(v.view, label);
  g_object_set_data_full(G_OBJECT(v.window), "kivo-label", g_strdup(label.c_str()), g_free);
  lock_down_view(v.view);
  webkit_settings_set_print_backgrounds(webkit_web_view_get_settings(v.view), TRUE);
  gtk_widget_set_can_focus(GTK_WIDGET(v.view), FALSE);
  gtk_widget_set_size_request(GTK_WIDGET(v.view), width, height);
  gtk_window_set_default_size(GTK_WINDOW(v.window), width, height);
  gtk_container_add(GTK_CONTAINER(v.window), GTK_WIDGET(v.view));
  gtk_widget_show_all(v.window);
  return v;
}

void close_hidden_view(HiddenView& v) {
  if (!v.window) return;
  if (state().window_events) {
    // Sent while the view still exists, because its label is read from it.
    state().window_events(view_label(v.view), main::WindowEvent::kCloseRequested);
  }
  gtk_widget_destroy(v.window);
  // Clearing both pointers makes a second close return at the top.
  v = {};
}

}  // namespace kivo::shell

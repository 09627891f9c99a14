/*
 * Builds the main window with its web view, serves pages to it and to the report views through
 * custom URI schemes, and runs the GTK main loop until the window is destroyed. A request goes
 * from WebKit to the callback of its scheme and comes back through respond(), with the content
 * policy for that kind of page. The label stored on a view decides where it may navigate and tells
 * a scheme handler who asks. ShellState is shared by the callbacks, so run() fills in the
 * configuration before it registers schemes or creates the view. Schemes have to be added before
 * run(), which hands them to the web context.
 */
#include "shell/shell.h"

#include <cstring>

#include "main/page_assets.h"
#include "shell/bridge.h"
#include "shell/message_box.h"
#include "shell/self_check.h"

namespace kivo::shell {

namespace {

// Key of the label stored on the window and on each labelled view.
constexpr char kLabelKey[] = "kivo-label";

// "text/html; charset=utf-8" gives "text/html"; without a semicolon the whole text is kept.
std::string mime_only(const std::string& type) { return type.substr(0, type.find(';')); }

// Answers a scheme request with bytes that outlive the response (the embedded page), or with
// an owned copy.
void respond(WebKitURISchemeRequest* request, int status, const std::string& type,
             std::string_view body, bool copy, const std::string* policy) {
  GInputStream* stream;
  // WebKit may read the stream after this function has returned, so a body that belongs to the
  // caller has to be copied.
  if (copy) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream holds its own reference to the bytes.
    g_bytes_unref(bytes);
  } else {
    stream =
        g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  }
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Not Found");
  // The response's own type is the bare MIME type; the charset goes only into the header below.
  webkit_uri_scheme_response_set_content_type(response, mime_only(type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  // Takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

std::string request_path(WebKitURISchemeRequest* request) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  // Gives null for a broken escape, which then reads as an empty path: "/a%20b.js" becomes "/a
  // b.js" and "/%zz" becomes "".
  char* path = g_uri_unescape_string(raw ? raw : "", nullptr);
  std::string out = path ? path : "";
  g_free(path);
  return out;
}

void on_page_request(WebKitURISchemeRequest* request, gpointer) {
  std::string path = request_path(request);
  // One leading slash goes, as the embedded files are looked up without it: "/index.html" becomes
  // "index.html". A bare "/" is left empty and gets the start page.
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = state().config.window.page;
  auto file = main::page_file(path);
  if (!file) {
    respond(request, 404, "text/plain; charset=utf-8", "", true, nullptr);
    return;
  }
  // Passed without a copy, because the embedded page's bytes outlive the response.
  respond(request, 200, main::content_type(path), *file, false,
          &state().config.content_security_policy);
}

// Gives a handler a lasting address to pass through WebKit's data pointer. It is never freed, as
// register_scheme passes no destroy function.
struct SchemeEntry {
  main::SchemeHandler handler;
};

void on_custom_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* entry = static_cast<SchemeEntry*>(data);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  std::string path = request_path(request);
  // The handler sees an empty label when the request has no view or its view has no label, and "/"
  // in place of an empty path.
  auto page = entry->handler(view ? view_label(view) : "", path.empty() ? "/" : path);
  if (!page) {
    respond(request, 404, "text/plain; charset=utf-8", "", true, nullptr);
    return;
  }
  // The page is a local string that is gone after the return, hence the copy.
  respond(request, 200, "text/html; charset=utf-8", *page, true,
          &state().config.report_content_security_policy);
}

// Only the view with the main window's label may open the page's origin. A view with another
// label, or with none, falls under the report rule, and a missing address is refused.
bool allowed_uri(WebKitWebView* view, const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  if (view_label(view) == state().config.window.label) return u.starts_with(kPageOrigin);
  // Hidden report views show only report pages.
  return u.starts_with("rozaveruva:") || u == "about:blank";
}

// TRUE tells WebKit that the decision has been made here. Permitted navigations and response
// decisions return FALSE and get WebKit's default handling.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    if (!allowed_uri(view, webkit_uri_request_get_uri(req))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  // TRUE keeps the menu from being shown.
  return TRUE;
}

// Without a view to return, a script's window.open() gets null.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The handler is told while the window still exists. FALSE then lets GTK destroy it, which leads
// to on_destroy.
gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer) {
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(window), kLabelKey));
  if (state().window_events) {
    state().window_events(label ? label : "", main::WindowEvent::kCloseRequested);
  }
  return FALSE;  // never vetoed
}

// Connected to both configure-event and focus-in-event; FALSE lets GTK go on handling them.
gboolean on_other_window_event(GtkWidget* window, GdkEvent*, gpointer) {
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(window), kLabelKey));
  if (state().window_events) state().window_events(label ? label : "", main::WindowEvent::kOther);
  return FALSE;
}

// Clears the pointers before the loop ends, so code that tests state().window afterwards finds
// null instead of a destroyed widget.
void on_destroy(GtkWidget*, gpointer) {
  state().view = nullptr;
  state().window = nullptr;
  gtk_main_quit();
}

GdkPixbuf* window_icon() {
  auto png = main::icon_file("128x128.png");
  if (!png) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pixbuf = nullptr;
  // A failed write closes the loader by itself, so close is called only after a good one.
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the image, so a reference is taken before the loader is released; the caller
    // has to drop it.
    if (pixbuf) g_object_ref(pixbuf);
  }
  g_object_unref(loader);
  return pixbuf;
}

// No view saves anything: the page and the reports have nothing to download, so whatever
// starts one (a link with a download attribute, a response WebKit cannot show) is cancelled
// before a file is chosen.
gboolean on_download_destination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;  // no file name is chosen for it
}

// Cancels at once, and also answers the question for a destination in case it is still asked.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_download_destination), nullptr);
  webkit_download_cancel(download);
}

WebKitWebContext* new_context(const main::AppConfig& config) {
  WebKitWebsiteDataManager* data;
  if (config.web_data_dir) {
    std::string base = (*config.web_data_dir / "data").string();
    std::string cache = (*config.web_data_dir / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
  } else {
    // Without a data directory, the views' website data is kept in memory only.
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Set while no view exists, because the sandbox has to be chosen before the first web process
  // starts.
  webkit_web_context_set_sandbox_enabled(ctx, TRUE);
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  g_signal_connect(ctx, "download-started", G_CALLBACK(on_download_started), nullptr);
  return ctx;
}

// Marking the scheme as secure makes its pages a secure context, which the self-check expects. The
// registration holds for the whole context, so the hidden views that share it are served as well.
void register_scheme(WebKitWebContext* ctx, const char* scheme, WebKitURISchemeRequestCallback cb,
                     gpointer data) {
  webkit_web_context_register_uri_scheme(ctx, scheme, cb, data, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sm, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme);
}

}  // namespace

// Created on first use and never destroyed, so callbacks during exit still find it.
ShellState& state() {
  static auto* s = new ShellState();
  return *s;
}

std::string view_label(WebKitWebView* view) {
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kLabelKey));
  return label ? label : "";
}

void set_view_label(WebKitWebView* view, const std::string& label) {
  // The view owns this copy and frees it when it is destroyed or gets another label.
  g_object_set_data_full(G_OBJECT(view), kLabelKey, g_strdup(label.c_str()), g_free);
}

// on_decide_policy reads the label at each navigation, so a view needs its label before its first
// load.
void lock_down_view(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // Page errors and log lines appear beside the self-check's own output, and only then.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, self_check_enabled());
}

void GtkShell::register_uri_scheme(const std::string& scheme, main::SchemeHandler handler) {
  // Only kept here; WebKit learns of the scheme in run(), once there is a context.
  schemes_.emplace_back(scheme, std::move(handler));
}

void GtkShell::set_window_event_handler(main::WindowEventHandler handler) {
  state().window_events = std::move(handler);
}

void GtkShell::set_invoke_handler(main::InvokeHandler handler) {
  state().invoke = std::move(handler);
}

// Fails only when the display cannot be opened; otherwise it blocks until the window is destroyed
// and then returns success.
Status GtkShell::run(const main::AppConfig& config) {
#ifdef NDEBUG
  // WebKit would serve every view of a release build, bridge included, to whoever the
  // environment names; it reads these when it starts, in this process and its helpers.
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
#endif
  // The checking form returns false without a display, where gtk_init would end the process.
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail(Error::other("the display could not be opened"));
  }
  ShellState& s = state();
  // The scheme callbacks read the start page and both content policies from here.
  s.config = config;
  s.app = std::make_shared<ShellApp>();
  g_set_prgname("kivo");
  g_set_application_name(config.product_name.c_str());

  s.context = new_context(config);
  register_scheme(s.context, kPageScheme, on_page_request, nullptr);
  for (auto& [scheme, handler] : schemes_) {
    register_scheme(s.context, scheme.c_str(), on_custom_request,
                    new SchemeEntry{std::move(handler)});
  }

  const main::WindowConfig& w = config.window;
  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_set_data_full(G_OBJECT(s.window), kLabelKey, g_strdup(w.label.c_str()), g_free);
  gtk_window_set_title(GTK_WINDOW(s.window), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(s.window), w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(s.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (GdkPixbuf* icon = window_icon()) {
    gtk_window_set_icon(GTK_WINDOW(s.window), icon);
    g_object_unref(icon);
  }
  g_signal_connect(s.window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(s.window, "configure-event", G_CALLBACK(on_other_window_event), nullptr);
  g_signal_connect(s.window, "focus-in-event", G_CALLBACK(on_other_window_event), nullptr);
  g_signal_connect(s.window, "destroy", G_CALLBACK(on_destroy), nullptr);

  WebKitUserContentManager* ucm = new_main_content_manager();
  // The context and the content manager can be given only while the view is being constructed.
  s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context,
                                        "user-content-manager", ucm, nullptr));
  // The view keeps its own reference.
  g_object_unref(ucm);
  set_view_label(s.view, w.label);
  lock_down_view(s.view);
  answer_alerts(s.view);
  // The window now owns the view and destroys it along with itself, which is why on_destroy clears
  // both pointers.
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  // Needs the view and the context made above, and has to connect to the load signal before the
  // load below.
  if (self_check_enabled()) start_self_check();
  webkit_web_view_load_uri(s.view, (std::string(kPageOrigin) + w.page).c_str());
  gtk_widget_show_all(s.window);
  // Returns after on_destroy has asked the loop to quit.
  gtk_main();
  return {};
}

}  // namespace kivo::shell

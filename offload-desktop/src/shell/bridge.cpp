#include "shell/bridge.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/text.h"
#include "main/commands.h"
#include "main/page_assets.h"
#include "shell/shell.h"

namespace kivo::shell {

namespace {

// One call's way back to the page. The answer is handed to the main loop, whatever thread gives
// it, and always resolves the page's promise: {"ok": value} or {"err": text}, which the
// page-side interface turns into a value or a rejection with the plain text.
class ShellReply : public main::Reply {
 public:
  ShellReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ShellReply() override {
    // Dropped on whichever thread held the last reference; the WebKit objects go on the main
    // loop.
    struct Refs {
      WebKitScriptMessageReply* reply;
      JSCContext* context;
    };
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto* r = static_cast<Refs*>(p);
          webkit_script_message_reply_unref(r->reply);
          g_object_unref(r->context);
          delete r;
          return G_SOURCE_REMOVE;
        },
        new Refs{reply_, context_});
  }

 protected:
  void send(bool ok, std::string payload) override {
    std::string json = ok ? "{\"ok\":" + payload + "}"
                          : "{\"err\":" + main::dump(main::Json(std::move(payload))) + "}";
    struct Answer {
      WebKitScriptMessageReply* reply;
      JSCContext* context;
      std::string json;
    };
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto* a = static_cast<Answer*>(p);
          JSCValue* v = jsc_value_new_from_json(a->context, a->json.c_str());
          webkit_script_message_reply_return_value(a->reply, v);
          g_object_unref(v);
          webkit_script_message_reply_unref(a->reply);
          g_object_unref(a->context);
          delete a;
          return G_SOURCE_REMOVE;
        },
        new Answer{webkit_script_message_reply_ref(reply_), JSC_CONTEXT(g_object_ref(context_)),
                   std::move(json)});
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// WebKit does not say which frame a message comes from, and every frame of the main view,
// including one the page's script makes, can reach the handler. The page-side interface is
// injected into the top frame only, and is the only script given this key (it keeps it in its
// own closure); a message without it comes from another frame, or from script that went around
// the interface. Made once per process: only our page ever loads in the main view.
const std::string& bridge_key() {
  static const std::string* key = [] {
    unsigned char raw[32];
    std::size_t got = 0;
    while (got < sizeof raw) {
      ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) std::abort();  // no key is no bridge; nothing sensible can go on
      got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    auto* out = new std::string();
    for (unsigned char c : raw) {
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    }
    return out;
  }();
  return *key;
}

// A message is the main view's page speaking only when it comes through the main view's own
// content manager while that view shows our page, and carries the interface's key.
bool from_our_page(WebKitUserContentManager* manager, const std::string& key) {
  WebKitWebView* view = state().view;
  if (!view || webkit_web_view_get_user_content_manager(view) != manager) return false;
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !std::string_view(uri).starts_with(kPageOrigin)) return false;
  return equal_in_constant_time(key, bridge_key());
}

// A text member of the message; empty when it is missing or no text.
std::string text_member(JSCValue* message, const char* name) {
  JSCValue* v = jsc_value_object_get_property(message, name);
  std::string out;
  if (jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    if (s) out = s;
    g_free(s);
  }
  g_object_unref(v);
  return out;
}

// The message's "args" as JSON text: none when it has none; an empty text when it cannot be
// written as JSON (a cycle).
std::optional<std::string> args_json(JSCValue* message) {
  JSCValue* v = jsc_value_object_get_property(message, "args");
  std::optional<std::string> out;
  if (!jsc_value_is_undefined(v)) {
    char* text = jsc_value_to_json(v, 0);
    if (text) {
      out = text;
      g_free(text);
    } else {
      out = "";
      jsc_context_clear_exception(jsc_value_get_context(v));
    }
  }
  g_object_unref(v);
  return out;
}

gboolean on_message(WebKitUserContentManager* manager, JSCValue* message,
                    WebKitScriptMessageReply* reply, gpointer) {
  // Anyone else gets no answer: no command runs, and WebKit settles the call with nothing
  // (undefined) once the reply goes unused.
  if (!jsc_value_is_object(message) || !from_our_page(manager, text_member(message, "key"))) {
    return TRUE;
  }
  auto r = std::make_shared<ShellReply>(reply, jsc_value_get_context(message));
  if (jsc_value_object_has_property(message, "plugin")) {
    main::plugin_call(text_member(message, "plugin"), text_member(message, "op"), *state().app,
                      state().app, r);
    return TRUE;
  }
  std::string name = text_member(message, "cmd");
  // Only the arguments are read as JSON, through the reader the test host uses too, which
  // bounds their nesting while it parses.
  main::Call call{name, main::Json::object(), "main", state().app, r};
  if (auto text = args_json(message); text && !main::read_call_args(call, *text)) {
    r->reject(std::string(main::kArgsNotJson));
    return TRUE;
  }
  if (!state().invoke || !state().invoke(std::move(call))) r->reject(main::not_found_text(name));
  return TRUE;
}

}  // namespace

WebKitUserContentManager* new_main_content_manager() {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "kivo", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::kivo", G_CALLBACK(on_message),
                   nullptr);
  // The key, then the interface, which takes it away before any script of the page runs.
  const std::string key_script = "Object.defineProperty(window, \"__kivo_bridge_key\", {value: \"" +
                                 bridge_key() + "\", configurable: true});";
  for (const std::string& source : {key_script, std::string(main::page_api_script())}) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
  return ucm;
}

void ShellApp::emit(std::string_view event, std::string payload_json) {
  std::string line = "window.__kivo_event&&window.__kivo_event(" +
                     main::dump(main::Json(std::string(event))) + "," + payload_json + ");";
  bool schedule;
  {
    std::lock_guard lk(mu_);
    schedule = pending_.empty();
    pending_ += line;
  }
  // Always queued (FIFO), never run on the caller's thread.
  if (schedule) {
    g_idle_add(
        [](gpointer) -> gboolean {
          if (state().app) state().app->flush_events();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
}

void ShellApp::flush_events() {
  std::string script;
  {
    std::lock_guard lk(mu_);
    script.swap(pending_);
  }
  if (script.empty() || !state().view) return;
  webkit_web_view_evaluate_javascript(state().view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

}  // namespace kivo::shell

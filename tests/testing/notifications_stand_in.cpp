#include "testing/notifications_stand_in.h"

#include <gio/gio.h>
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <mutex>

#include "testing/private_bus.h"

namespace kivo::testing {

namespace {

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

}  // namespace

struct NotificationsStandIn::State {
  mutable std::mutex mu;
  std::vector<ShownNotification> shown;
  GMainLoop* loop = nullptr;
  GMainContext* context = nullptr;
};

namespace {

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
  auto* state = static_cast<NotificationsStandIn::State*>(data);
  if (std::string(method) != "Notify") {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod",
                                               method);
    return;
  }
  const gchar *app = nullptr, *summary = nullptr, *body = nullptr;
  g_variant_get_child(params, 0, "&s", &app);
  g_variant_get_child(params, 3, "&s", &summary);
  g_variant_get_child(params, 4, "&s", &body);
  std::lock_guard lk(state->mu);
  state->shown.push_back({app, summary, body});
  g_dbus_method_invocation_return_value(
      inv, g_variant_new("(u)", static_cast<guint32>(state->shown.size())));
}

const GDBusInterfaceVTable kVTable = {on_call, nullptr, nullptr, {}};

}  // namespace

NotificationsStandIn::NotificationsStandIn() : state_(std::make_shared<State>()) {
  char dir_template[] = "/tmp/kivo-dbus-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) {
    why_not_ = "no temporary folder for the bus";
    return;
  }
  dir_ = dir_template;
  std::string address;
  daemon_ = start_private_bus(dir_, &address, &why_not_);
  if (daemon_ < 0) return;

  std::promise<bool> ready;
  auto ready_future = ready.get_future();
  service_ = std::thread([state = state_, address, &ready] {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    GError* err = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    bool ok = c != nullptr;
    if (ok) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      g_dbus_connection_register_object(c, "/org/freedesktop/Notifications", info->interfaces[0],
                                        &kVTable, state.get(), nullptr, nullptr);
      GVariant* r = g_dbus_connection_call_sync(
          c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 0u), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
      ok = r != nullptr;
      if (r) g_variant_unref(r);
      g_dbus_node_info_unref(info);
    }
    if (err) g_error_free(err);
    state->context = ctx;
    state->loop = g_main_loop_new(ctx, FALSE);
    ready.set_value(ok);
    g_main_loop_run(state->loop);
    if (c) {
      g_dbus_connection_close_sync(c, nullptr, nullptr);
      g_object_unref(c);
    }
    g_main_loop_unref(state->loop);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  });
  if (ready_future.get()) {
    address_ = address;
  } else {
    why_not_ = "the stand-in could not take the notification service's name on its bus";
  }
}

NotificationsStandIn::~NotificationsStandIn() {
  if (service_.joinable()) {
    g_main_context_invoke(
        state_->context,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        state_->loop);
    service_.join();
  }
  stop_private_bus(daemon_);
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::vector<ShownNotification> NotificationsStandIn::shown() const {
  std::lock_guard lk(state_->mu);
  return state_->shown;
}

}  // namespace kivo::testing

/*
 * Answers Notify calls on a private bus and records what they ask to show. The bus service gets a
 * plain pointer to the State, and on_call appends to its list; shown() reads the same list. Both
 * take the State's mutex, so a test may look while calls arrive.
 */
#include "testing/notifications_stand_in.h"

#include <mutex>

namespace kivo::testing {

struct NotificationsStandIn::State {
  mutable std::mutex mu;
  std::vector<ShownNotification> shown;
};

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

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
             GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
  auto* state = static_cast<NotificationsStandIn::State*>(data);
  const gchar *app = nullptr, *summary = nullptr, *body = nullptr;
  // The indexes follow the in arguments of kIntrospection. "&s" borrows the text from `params`,
  // which is enough because push_back below copies it into strings before the call returns.
  g_variant_get_child(params, 0, "&s", &app);
  g_variant_get_child(params, 3, "&s", &summary);
  g_variant_get_child(params, 4, "&s", &body);
  std::lock_guard lk(state->mu);
  state->shown.push_back({app, summary, body});
  // The list's new length serves as the notification's id: 1 for the first, 2 for the second. The
  // lock is still held, so the length is this call's own.
  g_dbus_method_invocation_return_value(
      inv, g_variant_new("(u)", static_cast<guint32>(state->shown.size())));
}

const GDBusInterfaceVTable kVTable = {on_call, nullptr, nullptr, {}};

}  // namespace

NotificationsStandIn::NotificationsStandIn()
    : state_(std::make_shared<State>()),
      bus_(std::make_unique<PrivateBusService>(
          kIntrospection,
          std::vector<PrivateBusService::Object>{{"/org/freedesktop/Notifications", 0}},
          "org.freedesktop.Notifications", &kVTable, state_.get())) {}

NotificationsStandIn::~NotificationsStandIn() = default;

std::vector<ShownNotification> NotificationsStandIn::shown() const {
  std::lock_guard lk(state_->mu);
  return state_->shown;
}

}  // namespace kivo::testing

// A stand-in for the desktop's notification service (org.freedesktop.Notifications) on a private
// D-Bus bus: it records every notification it is asked to show.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testing/private_bus.h"

namespace kivo::testing {

struct ShownNotification {
  std::string app_name;
  std::string summary;
  std::string body;
};

class NotificationsStandIn {
 public:
  NotificationsStandIn();
  ~NotificationsStandIn();

  bool running() const { return bus_->running(); }
  const std::string& why_not() const { return bus_->why_not(); }
  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return bus_->address(); }
  std::vector<ShownNotification> shown() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<PrivateBusService> bus_;  // declared last: it goes before the state it serves
};

}  // namespace kivo::testing

// A stand-in for the desktop's notification service (org.freedesktop.Notifications) on a private
// D-Bus bus: it records every notification it is asked to show.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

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
  NotificationsStandIn(const NotificationsStandIn&) = delete;
  NotificationsStandIn& operator=(const NotificationsStandIn&) = delete;

  // Empty when no bus could be started: the reason is in why_not().
  bool running() const { return !address_.empty(); }
  const std::string& why_not() const { return why_not_; }
  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  std::vector<ShownNotification> shown() const;

  struct State;

 private:
  std::string address_, why_not_, dir_;
  pid_t daemon_ = -1;
  std::shared_ptr<State> state_;
  std::thread service_;
};

}  // namespace kivo::testing

// A D-Bus service of a test's own: a private message bus (a dbus-daemon with its socket in a
// scratch folder) and one connection on a thread of its own that owns a service name and serves
// objects, so that stand-ins for desktop services never touch the machine's buses.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <string>
#include <thread>
#include <vector>

namespace kivo::testing {

class PrivateBusService {
 public:
  struct Object {
    std::string path;
    int interface;  // its index among the introspection's interfaces
  };
  // Method calls reach `vtable` with `user_data`, on the service's thread, until the service
  // goes; `user_data` must outlive it.
  PrivateBusService(const char* introspection, const std::vector<Object>& objects, const char* name,
                    const GDBusInterfaceVTable* vtable, void* user_data);
  ~PrivateBusService();
  PrivateBusService(const PrivateBusService&) = delete;
  PrivateBusService& operator=(const PrivateBusService&) = delete;

  // Empty when the service could not start: the reason is in why_not().
  bool running() const { return !address_.empty(); }
  const std::string& why_not() const { return why_not_; }
  const std::string& address() const { return address_; }

 private:
  std::string address_, why_not_, dir_;
  pid_t daemon_ = -1;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace kivo::testing

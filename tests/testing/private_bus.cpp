/*
 * Starts a throwaway message bus and serves a caller's objects on it from one background thread.
 * The constructor launches the daemon, reads the address it prints, then lets the thread connect,
 * register the objects and take the bus name, and waits for the result. Only full success fills
 * the address; otherwise a reason is kept. The destructor undoes this in reverse order and copes
 * with a start that stopped halfway.
 */
#include "testing/private_bus.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>

namespace kivo::testing {

namespace {

// dbus-daemon with its socket in `dir` and a policy that lets the test own any name.
pid_t start_daemon(const std::string& dir, std::string* address, std::string* why_not) {
  // The daemon picks the socket's name inside `dir` itself, so the address is known only once it
  // has printed it.
  const std::string config = dir + "/bus.conf";
  if (FILE* f = std::fopen(config.c_str(), "w")) {
    std::fprintf(f,
                 "<busconfig><type>session</type><listen>unix:tmpdir=%s</listen>"
                 "<auth>EXTERNAL</auth><policy context=\"default\">"
                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                 "<allow own=\"*\"/></policy></busconfig>\n",
                 dir.c_str());
    std::fclose(f);
  }
  int out[2];
  if (::pipe(out) != 0) {
    *why_not = "no pipe for the bus address";
    return -1;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + config).c_str(), "--nofork",
             "--print-address=1", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // The write end is closed in the parent first, so a child that exits without printing gives end
  // of file here and an empty line, not an endless wait.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  if (line.empty()) {
    *why_not = "dbus-daemon did not start (is the dbus-daemon package installed?)";
    // After a failed fork pid is -1, and kill(-1) would signal every process the user may signal.
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    return -1;
  }
  *address = line;
  return pid;
}

}  // namespace

PrivateBusService::PrivateBusService(const char* introspection, const std::vector<Object>& objects,
                                     const char* name, const GDBusInterfaceVTable* vtable,
                                     void* user_data) {
  // mkdtemp writes the final name over the X's, so this must be a writable array, not a pointer to
  // a literal.
  char dir_template[] = "/tmp/kivo-dbus-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) {
    why_not_ = "no temporary folder for the bus";
    return;
  }
  dir_ = dir_template;
  std::string address;
  daemon_ = start_daemon(dir_, &address, &why_not_);
  if (daemon_ < 0) return;

  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<bool> ready;
  auto ready_future = ready.get_future();
  // `ready` is a local held by reference, so the constructor may not return before the thread has
  // set it.
  thread_ = std::thread([this, address, introspection, objects, name, vtable, user_data, &ready] {
    // GDBus delivers method calls to the context that is the thread default at registration, so
    // this comes before the objects are registered.
    g_main_context_push_thread_default(context_);
    GError* err = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    bool ok = c != nullptr;
    if (ok) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
      // Registered before the name is requested, so whoever sees the name owned finds the objects
      // there.
      for (const Object& o : objects) {
        g_dbus_connection_register_object(c, o.path.c_str(), info->interfaces[o.interface], vtable,
                                          user_data, nullptr, nullptr);
      }
      GVariant* r = g_dbus_connection_call_sync(
          c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", name, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
      ok = r != nullptr;
      if (r) g_variant_unref(r);
      g_dbus_node_info_unref(info);
    }
    if (err) g_error_free(err);
    ready.set_value(ok);
    // Runs even after a failed start, so the destructor can stop the thread the same way in both
    // cases.
    g_main_loop_run(loop_);
    if (c) {
      g_dbus_connection_close_sync(c, nullptr, nullptr);
      g_object_unref(c);
    }
    g_main_context_pop_thread_default(context_);
  });
  if (ready_future.get()) {
    address_ = address;
  } else {
    why_not_ = std::string("the stand-in could not take the name ") + name + " on its bus";
  }
}

PrivateBusService::~PrivateBusService() {
  if (thread_.joinable()) {
    // Quitting from inside the context makes the quit run only once the loop is running; a direct
    // call made before g_main_loop_run would be lost and the join would hang.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }
  if (loop_) g_main_loop_unref(loop_);
  if (context_) g_main_context_unref(context_);
  if (daemon_ > 0) {
    ::kill(daemon_, SIGTERM);
    ::waitpid(daemon_, nullptr, 0);
  }
  if (!dir_.empty()) {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

}  // namespace kivo::testing

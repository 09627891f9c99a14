#include "testing/private_bus.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace kivo::testing {

pid_t start_private_bus(const std::string& dir, std::string* address, std::string* why_not) {
  // A policy that lets the test own any service name.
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
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  if (line.empty()) {
    *why_not = "dbus-daemon did not start (is the dbus-daemon package installed?)";
    stop_private_bus(pid);
    return -1;
  }
  *address = line;
  return pid;
}

void stop_private_bus(pid_t daemon) {
  if (daemon <= 0) return;
  ::kill(daemon, SIGTERM);
  ::waitpid(daemon, nullptr, 0);
}

}  // namespace kivo::testing

// Kivo, the desktop program.
#include <unistd.h>

#include <cstdio>

#include "main/startup.h"
#include "shell/self_check.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) kivo::shell::state().argv.emplace_back(argv[i]);
  kivo::shell::GtkShell shell;
  kivo::main::StartupSteps steps;
  int status = kivo::main::run_main(shell, steps);
  if (status == 0 && kivo::shell::self_check_enabled()) {
    status = kivo::shell::self_check_exit_status();
  }
  // Runs still working on pool workers end with the process (their stop flags were set by the
  // close): nothing waits for them, and no static destructor may run under them.
  std::fflush(nullptr);
  _exit(status);
}

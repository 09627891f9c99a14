// Kivo, the desktop program.
#include <unistd.h>

#include <cstdio>

#include "main/startup.h"
#include "main/test_hooks.h"
#include "shell/self_check.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) kivo::shell::state().argv.emplace_back(argv[i]);
#ifdef KIVO_TEST_HOOKS
  // The window's test mode: a recorded system and queued dialog answers, as the test host's.
  auto rest = kivo::main::test_hooks::take_test_flags({argv + 1, argv + argc});
  if (!rest) {
    std::fprintf(stderr, "kivo: %s\n", rest.error().text.c_str());
    return 2;
  }
#endif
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

// Kivo, the desktop program.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "main/endpoints.h"
#include "main/startup.h"
#include "shell/self_check.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) kivo::shell::state().argv.emplace_back(argv[i]);
#ifdef KIVO_TEST_HOOKS
  // The window's test mode: the maker's hosts are reached at a loopback stub.
  for (int i = 1; i + 1 < argc; ++i) {
    std::string_view opt = argv[i];
    if (opt == "--http-stub") kivo::main::http_hooks().stub_port = std::atoi(argv[i + 1]);
    if (opt == "--ca-file") kivo::main::http_hooks().ca_file = argv[i + 1];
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

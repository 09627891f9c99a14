// The window's self-check, for the test under Xvfb: with KIVO_SELF_TEST naming a PNG file, the
// program loads its page, calls commands through the real bridge, receives an event sent from a
// worker thread, checks that a hidden report view has no bridge, reaches each page state that
// KIVO_SELF_TEST_STATES lists and snapshots it beside that file, saves a snapshot of the page,
// closes the window while a long command still runs (the close must set the stop flag of a
// registered run, and the exit must not wait for the command) and exits 0 only when every check
// passed.
#pragma once

namespace kivo::shell {

bool self_check_enabled();
// Called before the main page loads.
void start_self_check();
// The process's exit status once the event loop has ended.
int self_check_exit_status();

}  // namespace kivo::shell

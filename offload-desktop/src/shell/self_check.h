// The window's self-check, for the test under Xvfb: with KIVO_SELF_TEST naming a PNG file, the
// program loads its page, calls commands through the real bridge, sees a frame the page made and
// a message around the page-side interface go unanswered, receives an event sent from a worker
// thread, checks that a hidden report view has no bridge and that every download a view starts
// is cancelled, finds the page's message box shown as the program's own dialog (and saves the
// screen with it beside that file), reaches each page state that KIVO_SELF_TEST_STATES lists
// (in a window of the state's size, when it gives one), fails on the faults a state answers and
// snapshots it beside that file, saves a snapshot of the page, closes the window while a long
// command still runs (the close must set the stop flag of a registered run, and the exit must not
// wait for the command) and exits 0 only when every check passed. Only test-hook builds have it: a
// release binary runs no script named by its environment.
#pragma once

namespace kivo::shell {

#ifdef KIVO_TEST_HOOKS
bool self_check_enabled();
// Called before the main page loads.
void start_self_check();
// The process's exit status once the event loop has ended.
int self_check_exit_status();
#else
inline bool self_check_enabled() { return false; }
inline void start_self_check() {}
inline int self_check_exit_status() { return 0; }
#endif

}  // namespace kivo::shell

// The seams tests reach the program through, built only with KIVO_TEST_HOOKS: a recorded system
// for every drive question, queued answers for the folder dialog, and outgoing requests that
// never leave the machine. Release builds have route_for() alone, and it always answers none.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kivo::main::test_hooks {

// Where a connection to one of the program's own hosts is made instead of the host itself.
struct Route {
  std::string address;  // "127.0.0.1"
  int port = 0;
  std::optional<std::string> ca_file;  // the certificate authority to trust instead
};
// Test-hook builds: a known host goes to the stub a test named, else to a port on 127.0.0.1
// that refuses every connection, so a test that forgets its stub gets a transport error and
// never reaches the internet. Other hosts (a loopback push topic) are used as given.
std::optional<Route> route_for(std::string_view host);

#ifdef KIVO_TEST_HOOKS
void set_http_stub(int port);
void set_ca_file(std::string file);
// The port on 127.0.0.1 that refuses connections while the process lives.
int closed_port();

// Folder dialogs answered from a queue: an empty queue answers none (cancel).
void queue_pick(std::optional<std::string> answer);
std::optional<std::string> next_pick(const std::optional<std::string>& start);
// The start folder the last dialog was given; none when it had none or no dialog was shown.
std::optional<std::string> last_pick_start();
// True once a program's flags asked for queued answers (the window shows real dialogs
// otherwise).
bool picks_queued();

// Takes the test flags from a program's arguments: --mountinfo FILE --sys-root DIR
// --disk-links DIR [--fstab FILE] (all three or none), --http-stub PORT, --ca-file FILE and
// --pick JSON (a path or null, repeatable). Answers the arguments left, or why the flags are
// wrong.
Result<std::vector<std::string>> take_test_flags(std::vector<std::string> args);
#endif

}  // namespace kivo::main::test_hooks

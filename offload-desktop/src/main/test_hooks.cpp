/*
 * Lets a test build replace what the program takes from outside: connections to known hosts, the
 * certificate authority file, the answers of the file picker and the system's disk tables.
 * take_test_flags reads the settings from the command line and returns the arguments left over for
 * the program. Picks wait in a queue under one mutex, while stub port and authority file live in
 * the HTTP client's own hooks. Without KIVO_TEST_HOOKS only route_for remains, and it finds no
 * route.
 */
#include "main/test_hooks.h"

#if defined(KIVO_TEST_HOOKS) && defined(NDEBUG)
#error "KIVO_TEST_HOOKS in a build with NDEBUG: a release binary carries no test seam"
#endif

#ifdef KIVO_TEST_HOOKS
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "main/json.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "volume/locate.h"
#endif

namespace kivo::main::test_hooks {

#ifndef KIVO_TEST_HOOKS

std::optional<Route> route_for(std::string_view) { return std::nullopt; }

#else

namespace {

// The mutex guards the other three fields. An empty pick stands for a dialog closed without a
// choice.
struct Hooks {
  std::mutex mu;
  std::deque<std::optional<std::string> > picks;
  std::optional<std::string> last_start;
  bool picks_queued = false;
};
Hooks& hooks() {
  static auto* h = new Hooks;  // used by detached workers until the process ends
  return *h;
}

}  // namespace

int closed_port() { return net::closed_port(); }

std::optional<Route> route_for(std::string_view host) {
  const auto& known = net::kKnownHosts;
  if (std::find(known.begin(), known.end(), host) == known.end()) return std::nullopt;
  const net::HttpHooks& h = net::http_hooks();
  std::optional<std::string> ca;
  if (!h.ca_file.empty()) ca = h.ca_file;
  return Route{"127.0.0.1", h.stub_port > 0 ? h.stub_port : closed_port(), ca};
}

// The HTTP client reads the same stub and authority.
void set_http_stub(int port) { net::http_hooks().stub_port = port; }

void set_ca_file(std::string file) { net::http_hooks().ca_file = std::move(file); }

void queue_pick(std::optional<std::string> answer) {
  std::lock_guard lk(hooks().mu);
  hooks().picks.push_back(std::move(answer));
}

// Notes the start folder even when no answer is left. A queued null and an empty queue look the
// same to the caller; picks_queued tells whether --pick was used.
std::optional<std::string> next_pick(const std::optional<std::string>& start) {
  std::lock_guard lk(hooks().mu);
  hooks().last_start = start;
  if (hooks().picks.empty()) return std::nullopt;
  auto answer = std::move(hooks().picks.front());
  hooks().picks.pop_front();
  return answer;
}

std::optional<std::string> last_pick_start() {
  std::lock_guard lk(hooks().mu);
  return hooks().last_start;
}

// Set by --pick alone and never reset, so it stays true after the last answer is taken.
bool picks_queued() {
  std::lock_guard lk(hooks().mu);
  return hooks().picks_queued;
}

Result<std::vector<std::string> > take_test_flags(std::vector<std::string> args) {
  std::vector<std::string> rest;
  volume::RecordedSystemFiles system;
  int parts = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& opt = args[i];
    static constexpr std::string_view kFlags[] = {"--mountinfo", "--sys-root",  "--disk-links",
                                                  "--fstab",     "--http-stub", "--ca-file",
                                                  "--pick"};
    if (std::find(std::begin(kFlags), std::end(kFlags), opt) == std::end(kFlags)) {
      rest.push_back(opt);
      continue;
    }
    // The next argument is the value whatever it looks like, even another flag.
    if (i + 1 >= args.size()) return fail(Error::invalid_input(opt + " needs a value"));
    const std::string& value = args[++i];
    if (opt == "--mountinfo") {
      system.mountinfo = value;
      ++parts;
    } else if (opt == "--sys-root") {
      system.sysfs = value;
      ++parts;
    } else if (opt == "--disk-links") {
      system.disk_links = value;
      ++parts;
    } else if (opt == "--fstab") {
      system.fstab = value;
    } else if (opt == "--http-stub") {
      char* end = nullptr;
      long port = std::strtol(value.c_str(), &end, 10);
      // The whole text must be a number: "80x" stops at the x and is refused. A number too large
      // for long becomes its greatest value and fails the range check.
      if (value.empty() || *end != '\0' || port < 1 || port > 65535) {
        return fail(Error::invalid_input("--http-stub needs a port number"));
      }
      set_http_stub(static_cast<int>(port));
    } else if (opt == "--ca-file") {
      set_ca_file(value);
    } else {
      // With exceptions off, broken JSON gives a discarded value, which is neither text nor null
      // and is refused below.
      Json j = Json::parse(value, nullptr, false);
      if (!j.is_string() && !j.is_null()) {
        return fail(Error::invalid_input("--pick needs a JSON text or null"));
      }
      // The lock comes after this call because queue_pick takes the same mutex, which a thread
      // cannot lock twice.
      queue_pick(j.is_string() ? std::optional<std::string>(j.get<std::string>()) : std::nullopt);
      std::lock_guard lk(hooks().mu);
      hooks().picks_queued = true;
    }
  }
  // The three describe one system and would contradict the real one if mixed with it. --fstab is
  // not counted and stays optional.
  if (parts != 0 && parts != 3) {
    return fail(Error::invalid_input("--mountinfo, --sys-root and --disk-links go together"));
  }
  if (parts == 3) volume::use_recorded_system(system);
  return rest;
}

#endif

}  // namespace kivo::main::test_hooks

// kivo_testhost --port 0 --token TOKEN [--data-dir DIR]: the command dispatcher on 127.0.0.1
// for page tests and development. Prints "listening on http://127.0.0.1:PORT" first and serves
// until it is killed. DIR stands for the user's data home: the data folder lies inside it.
// Test-hook builds also take the recorded system, HTTP stub and dialog flags of test_hooks.h,
// and with KIVO_TEST_MOUNTS_ARE_DRIVES=1 in the environment count a RAM disk, or a FUSE mount
// whose storage cannot be named, as a drive of its own (page tests use them as drives).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "main/test_hooks.h"
#include "testhost/test_host.h"
#include "volume/locate.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
#ifdef KIVO_TEST_HOOKS
  auto rest = kivo::main::test_hooks::take_test_flags(std::move(args));
  if (!rest) {
    std::fprintf(stderr, "kivo_testhost: %s\n", rest.error().text.c_str());
    return 2;
  }
  args = std::move(*rest);
  if (const char* v = std::getenv("KIVO_TEST_MOUNTS_ARE_DRIVES"); v && std::string(v) == "1") {
    kivo::volume::count_mounts_as_drives(true);
  }
#endif
  int port = -1;
  std::string token;
  std::string data_dir;
  bool usage = args.size() % 2 != 0;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    const std::string& opt = args[i];
    if (opt == "--port") {
      port = std::atoi(args[i + 1].c_str());
    } else if (opt == "--token") {
      token = args[i + 1];
    } else if (opt == "--data-dir") {
      data_dir = args[i + 1];
    } else {
      usage = true;
      break;
    }
  }
  if (usage || port < 0 || port > 65535 || token.empty()) {
    std::fprintf(stderr, "usage: kivo_testhost --port N --token TOKEN [--data-dir DIR]\n");
    return 2;
  }
  if (!data_dir.empty()) setenv("LOCALAPPDATA", data_dir.c_str(), 1);
  kivo::testhost::TestHost host(token);
  auto bound = host.bind(port);
  if (!bound) {
    std::fprintf(stderr, "kivo_testhost: %s\n", bound.error().text.c_str());
    return 1;
  }
  std::printf("listening on http://127.0.0.1:%d\n", *bound);
  std::fflush(stdout);
  host.serve();
  return 0;
}

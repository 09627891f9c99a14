// kivo_testhost --port 0 --token TOKEN [--data-dir DIR] [--http-stub PORT --ca-file FILE]: the
// command dispatcher on 127.0.0.1 for page tests and development. Prints
// "listening on http://127.0.0.1:PORT" first and serves until it is killed. DIR stands for the
// user's data home: the data folder lies inside it. In test-hook builds the maker's hosts are
// reached at the stub on PORT, whose certificate FILE's authority signed; without a stub they
// meet a closed port.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "main/endpoints.h"
#include "testhost/test_host.h"

int main(int argc, char** argv) {
  int port = -1;
  std::string token;
  std::string data_dir;
  bool usage = argc % 2 == 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--port") {
      port = std::atoi(argv[i + 1]);
    } else if (opt == "--token") {
      token = argv[i + 1];
    } else if (opt == "--data-dir") {
      data_dir = argv[i + 1];
#ifdef KIVO_TEST_HOOKS
    } else if (opt == "--http-stub") {
      kivo::main::http_hooks().stub_port = std::atoi(argv[i + 1]);
    } else if (opt == "--ca-file") {
      kivo::main::http_hooks().ca_file = argv[i + 1];
#endif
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

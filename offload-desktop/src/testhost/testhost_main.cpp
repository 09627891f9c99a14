// kivo_testhost --port 0 --token TOKEN [--data-dir DIR]: the command dispatcher on 127.0.0.1
// for page tests and development. Prints "listening on http://127.0.0.1:PORT" first and serves
// until it is killed. DIR stands for the user's data home: the data folder lies inside it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testhost/test_host.h"

int main(int argc, char** argv) {
  int port = -1;
  std::string token;
  std::string data_dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--port") {
      port = std::atoi(argv[i + 1]);
    } else if (opt == "--token") {
      token = argv[i + 1];
    } else if (opt == "--data-dir") {
      data_dir = argv[i + 1];
    } else {
      port = -1;
      break;
    }
  }
  if (argc % 2 == 0 || port < 0 || port > 65535 || token.empty()) {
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

// The command dispatcher served on 127.0.0.1 for page tests and development: the page from the
// same embedded files, the page-side interface over HTTP (a POST per command, server-sent events
// for the events). Every request must carry the bearer token; requests from another origin or
// for another host are refused. It never ships as a listener in the desktop program.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "main/call.h"

namespace kivo::testhost {

class TestHost {
 public:
  explicit TestHost(std::string token);
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // Binds 127.0.0.1 (port 0: a free one) and answers the port.
  Result<int> bind(int port);
  // Serves until stop().
  void serve();
  void stop();
  // The application handle the commands get: its events go to every open event stream.
  std::shared_ptr<main::App> app();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::testhost

// A loopback HTTPS server for tests of the online services: answers each path as told (status,
// body, headers, a delay) and records every request it got. Its certificate is made by openssl
// at test time and names 127.0.0.1 and every host the program knows, so the program's own
// certificate checks stay on.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kivo::testing {

struct TestCert {
  std::filesystem::path cert;  // also the CA file that trusts it
  std::filesystem::path key;
};
// Made once per name and process; two names are two unrelated authorities.
const TestCert& test_cert(const std::string& name = "stub");

struct Recorded {
  std::string method;
  std::string path;  // with the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // raw bytes
  // The first header of that name (any letter case), "" when none; has() tells.
  std::string header(const std::string& name) const;
  bool has(const std::string& name) const;
};

struct Route {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  Route(int status = 200, std::string body = "", Headers headers = {},
        std::chrono::milliseconds delay = {})
      : status(status), body(std::move(body)), headers(std::move(headers)), delay(delay) {}
  int status;
  std::string body;
  Headers headers;
  std::chrono::milliseconds delay;  // cut short when the stub stops
  bool chunked = false;             // the body in chunks, its length never announced
};

class HttpsStub {
 public:
  explicit HttpsStub(const TestCert& cert = test_cert());
  // The same over plain HTTP.
  static std::unique_ptr<HttpsStub> plain();
  ~HttpsStub();
  HttpsStub(const HttpsStub&) = delete;
  HttpsStub& operator=(const HttpsStub&) = delete;

  int port() const;
  std::string url(const std::string& path) const;  // "https://127.0.0.1:PORT/path"
  // Any method on this path (without the query); other paths answer 404.
  void route(const std::string& path, Route r);
  std::vector<Recorded> requests() const;

  struct Impl;

 private:
  explicit HttpsStub(const TestCert* cert);
  std::unique_ptr<Impl> impl_;
};

// For its lifetime, requests to the known hosts reach `stub` and trust `ca`; what was set
// before comes back after. Only in builds with the test seam.
class StubHosts {
 public:
  explicit StubHosts(const HttpsStub& stub, const TestCert& ca = test_cert());
  // No stub: the known hosts meet the closed port, with `ca` trusted.
  explicit StubHosts(const TestCert& ca = test_cert());
  ~StubHosts();
  StubHosts(const StubHosts&) = delete;
  StubHosts& operator=(const StubHosts&) = delete;

 private:
  std::pair<int, std::string> previous_;
};

// A fresh folder for one test.
std::filesystem::path stub_temp_dir(const std::string& name);

}  // namespace kivo::testing

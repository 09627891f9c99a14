#include "stub/https_stub.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "net/endpoints.h"
#include "net/http_client.h"

namespace kivo::testing {

namespace {

bool iequal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for a negative char, so bytes above 0x7F go through unsigned char
    // first.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::filesystem::path stub_temp_dir(const std::string& name) {
  const char* root = std::getenv("KIVO_TEST_TMP");
  std::filesystem::path base = root ? root : std::filesystem::temp_directory_path();
  // The process id keeps test processes running side by side apart: "cert-stub" in process 4242
  // gives "online-4242-cert-stub". The same name asked for twice in one process empties the
  // earlier folder.
  std::filesystem::path dir = base / ("online-" + std::to_string(getpid()) + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

const TestCert& test_cert(const std::string& name) {
  static std::mutex mu;
  static std::map<std::string, TestCert> made;
  // Held while openssl runs, so two threads asking for the same name cannot both make it. The
  // returned reference stays good because a std::map does not move its entries.
  std::lock_guard lk(mu);
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  std::filesystem::path dir = stub_temp_dir("cert-" + name);
  TestCert c{dir / "cert.pem", dir / "key.pem"};
  std::string san = "subjectAltName=IP:127.0.0.1";
  // With each known host among the names, the client's host name check passes even when the
  // connection really goes to 127.0.0.1.
  for (std::string_view host : net::kKnownHosts) san += ",DNS:" + std::string(host);
  std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-days 2 -subj /CN=kivo-test-" +
      name + " -addext '" + san + "' -keyout '" + c.key.string() + "' -out '" + c.cert.string() +
      "' 2>/dev/null";
  // A failure marks the running test as failed, but the paths are still stored below, so a later
  // call for this name does not try again.
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << "openssl could not make a test certificate";
  }
  return made.emplace(name, c).first->second;
}

std::string Recorded::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (iequal(k, name)) return v;
  }
  return "";
}

bool Recorded::has(const std::string& name) const {
  for (const auto& h : headers) {
    if (iequal(h.first, name)) return true;
  }
  return false;
}

struct HttpsStub::Impl {
  // A null certificate selects the plain server. SSLServer derives from Server, so the rest of the
  // code handles both alike.
  explicit Impl(const TestCert* cert)
      : server(cert ? std::make_unique<httplib::SSLServer>(cert->cert.c_str(), cert->key.c_str())
                    : std::make_unique<httplib::Server>()),
        tls(cert != nullptr) {}
  std::unique_ptr<httplib::Server> server;
  bool tls;
  int port = 0;
  std::thread thread;
  mutable std::mutex mu;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::map<std::string, Route> routes;
  std::vector<Recorded> seen;

  void handle(const httplib::Request& req, httplib::Response& res) {
    Recorded r{req.method, req.target, {}, req.body};
    for (const auto& [k, v] : req.headers) {
      // httplib adds these four entries itself; leaving them out keeps the record to what the
      // client sent.
      if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT") {
        r.headers.emplace_back(k, v);
      }
    }
    Route route;
    bool found = false;
    {
      std::unique_lock lk(mu);
      // Recorded before the route is looked up, so requests answered with 404 are in the list too.
      seen.push_back(std::move(r));
      auto it = routes.find(req.path);
      if (it != routes.end()) {
        // Copied, so the answer can be built after the lock is released even if the test replaces
        // the route meanwhile.
        route = it->second;
        found = true;
      }
      if (found && route.delay.count() > 0) {
        // Waiting releases the mutex, so other requests and route() go on during the delay; the
        // destructor ends it early through `stopping`.
        stopping_cv.wait_for(lk, route.delay, [&] { return stopping; });
      }
    }
    if (!found) {
      res.status = 404;
      return;
    }
    res.status = route.status;
    for (const auto& [k, v] : route.headers) res.set_header(k, v);
    if (route.chunked) {
      // Sends at most 16384 bytes a call: a body of 40000 goes out as 16384, 16384 and 7232, then
      // done() ends it. The lambda owns its copy of the body because it runs after this handler
      // has returned.
      res.set_chunked_content_provider(
          "application/octet-stream",
          [body = route.body](std::size_t offset, httplib::DataSink& sink) {
            if (offset < body.size()) {
              sink.write(body.data() + offset, std::min<std::size_t>(16384, body.size() - offset));
            } else {
              sink.done();
            }
            return true;
          });
      return;
    }
    res.set_content(route.body, "application/octet-stream");
  }
};

HttpsStub::HttpsStub(const TestCert& cert) : HttpsStub(&cert) {}

HttpsStub::HttpsStub(const TestCert* cert) : impl_(std::make_unique<Impl>(cert)) {
  Impl* im = impl_.get();
  auto h = [im](const httplib::Request& req, httplib::Response& res) { im->handle(req, res); };
  im->server->Get(".*", h);
  im->server->Post(".*", h);
  // Bound before the thread starts, so port() and url() are right as soon as the constructor
  // returns.
  im->port = im->server->bind_to_any_port("127.0.0.1");
  if (im->port <= 0) ADD_FAILURE() << "the stub could not listen on 127.0.0.1";
  im->thread = std::thread([im] { im->server->listen_after_bind(); });
}

std::unique_ptr<HttpsStub> HttpsStub::plain() {
  return std::unique_ptr<HttpsStub>(new HttpsStub(static_cast<const TestCert*>(nullptr)));
}

// The flag is set under the mutex so that a handler about to wait cannot miss it. Delayed handlers
// are woken before the join, and the thread must end before impl_ is freed, since it uses it.
HttpsStub::~HttpsStub() {
  {
    std::lock_guard lk(impl_->mu);
    impl_->stopping = true;
  }
  impl_->stopping_cv.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int HttpsStub::port() const { return impl_->port; }

std::string HttpsStub::url(const std::string& path) const {
  return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(impl_->port) +
         path;
}

void HttpsStub::route(const std::string& path, Route r) {
  std::lock_guard lk(impl_->mu);
  impl_->routes[path] = std::move(r);
}

std::vector<Recorded> HttpsStub::requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->seen;
}

#ifdef KIVO_TEST_HOOKS
// The old hooks are saved before the body overwrites them. Nested objects must end in reverse
// order, or a stale value is put back.
StubHosts::StubHosts(const HttpsStub& stub, const TestCert& ca)
    : previous_(net::http_hooks().stub_port, net::http_hooks().ca_file) {
  net::http_hooks() = {stub.port(), ca.cert.string()};
}

StubHosts::StubHosts(const TestCert& ca)
    : previous_(net::http_hooks().stub_port, net::http_hooks().ca_file) {
  net::http_hooks() = {0, ca.cert.string()};
}

StubHosts::~StubHosts() { net::http_hooks() = {previous_.first, previous_.second}; }

#endif

}  // namespace kivo::testing

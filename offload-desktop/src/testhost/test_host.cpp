/*
 * Serves the command dispatcher over HTTP on the loopback address, so the page can run outside the
 * desktop window. A request first passes the check in allowed(); a command or plugin call then
 * gets a reply object whose promise the HTTP thread waits on, and the promise's value becomes the
 * response. Events go the other way: they are formatted as server-sent events and copied into one
 * queue per open stream, which the thread holding that stream drains. bind() must come before
 * serve(), since the port is part of the host and origin check. Stopping ends the event streams
 * first, because their threads would otherwise keep waiting for blocks.
 */
#include "testhost/test_host.h"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <mutex>

#include "base/text.h"
#include "main/app_config.h"
#include "main/commands.h"
#include "main/page_assets.h"
#include "main/plugins.h"
#include "main/test_hooks.h"

namespace kivo::testhost {

namespace {

// Events to every open stream; each stream has its own queue.
class Events {
 public:
  // Has no lock of its own: the queue is touched only while the owning Events holds mu_.
  struct Stream {
    std::deque<std::string> queue;
  };
  // A new stream starts empty and gets only what is sent after this call; earlier events are not
  // replayed.
  std::shared_ptr<Stream> open() {
    auto s = std::make_shared<Stream>();
    std::lock_guard lk(mu_);
    streams_.push_back(s);
    return s;
  }
  void close(const std::shared_ptr<Stream>& s) {
    std::lock_guard lk(mu_);
    streams_.remove(s);
  }
  // Copies the block into each open stream's queue. With no stream open the block is dropped.
  void send(std::string block) {
    {
      std::lock_guard lk(mu_);
      for (auto& s : streams_) s->queue.push_back(block);
    }
    cv_.notify_all();
  }
  // The next block of the stream, "" after a short wait without one, none once stopping.
  std::optional<std::string> next(const std::shared_ptr<Stream>& s) {
    std::unique_lock lk(mu_);
    // The half-second limit lets the caller look at its connection now and then even when no event
    // comes.
    cv_.wait_for(lk, std::chrono::milliseconds(500),
                 [&] { return stopping_ || !s->queue.empty(); });
    // Stopping wins over blocks still queued: they are not delivered.
    if (stopping_) return std::nullopt;
    if (s->queue.empty()) return std::string();
    std::string block = std::move(s->queue.front());
    s->queue.pop_front();
    return block;
  }
  void stop() {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<std::shared_ptr<Stream>> streams_;
  bool stopping_ = false;
};

// Plays the window's part for commands and plugins. One object is both interfaces, so plugin() can
// pass it in either role.
class HostApp : public main::App, public main::PluginHost {
 public:
  explicit HostApp(std::shared_ptr<Events> events) : events_(std::move(events)) {}
  void emit(std::string_view event, std::string payload_json) override {
    // The blank line ends the event, so emit("x", "1") becomes "event: x\ndata: 1\n\n". The
    // payload has to be on one line, since a line break would end the data field.
    events_->send("event: " + std::string(event) + "\ndata: " + payload_json + "\n\n");
  }
  // No dialog here: test-hook builds answer from the queue tests fill, others cancel.
  void pick_folder(std::optional<std::string> start,
                   std::function<void(std::optional<std::string>)> done) override {
#ifdef KIVO_TEST_HOOKS
    // The callback runs before pick_folder returns, on the caller's thread.
    done(main::test_hooks::next_pick(start));
#else
    (void)start;
    done(std::nullopt);
#endif
  }
  Status notify(const std::string&, const std::string&) override { return {}; }
  // A window of the configured size on a 1920 x 1080 screen, which cannot be moved: the fit
  // resizes it and no more.
  Status fit_window(
      const std::string&,
      const std::function<main::WindowFit(const main::WindowGeometry&)>& plan) override {
    // The plan runs under this lock, which is not recursive, so a plan must not call fit_window
    // itself.
    std::lock_guard lk(mu_);
    main::WindowGeometry g;
    g.inner_width = 1200;
    g.inner_height = height_;
    g.outer_height = height_;
    g.work_area = main::WindowGeometry::WorkArea{0, 1080};
    // The new height is kept for the next call: after a plan that answers 1080, the next plan sees
    // 1080 instead of 880. A plan without a height leaves it as it was.
    if (auto fit = plan(g); fit.inner_height) height_ = *fit.inner_height;
    return {};
  }
  Status relaunch() override {
    return fail(Error::other("the test host cannot relaunch the program"));
  }
  // No web view to print with: every report's PDF line in "report-pdf.log" gives that reason.
  std::shared_ptr<report_pdf::PrintHost> report_printer() override { return nullptr; }

 private:
  std::shared_ptr<Events> events_;
  std::mutex mu_;
  std::uint32_t height_ = 880;
};

// Turns a command's callback into something a thread can wait for. A value sent before anyone
// waits is kept in the future. Both the future and the value can be set up only once; the standard
// library throws on a second try.
class HttpReply : public main::Reply {
 public:
  std::future<std::pair<bool, std::string>> answer() { return promise_.get_future(); }

 protected:
  void send(bool ok, std::string payload) override { promise_.set_value({ok, std::move(payload)}); }

 private:
  std::promise<std::pair<bool, std::string>> promise_;
};

void text(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "text/plain; charset=utf-8");
}

// The body has to be JSON text already; nothing is quoted or escaped here.
void json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

}  // namespace

struct TestHost::Impl {
  std::string token;
  int port = 0;
  httplib::Server server;
  std::shared_ptr<Events> events = std::make_shared<Events>();
  // Built from events, so it must stay declared after it.
  std::shared_ptr<HostApp> app = std::make_shared<HostApp>(events);
  // The dispatcher takes one call at a time, as on the window's main loop.
  std::mutex dispatch_mu;

  // Fills the response itself whenever it answers false, so the caller only has to stop there.
  bool allowed(const httplib::Request& req, httplib::Response& res) const {
    const std::string self = "127.0.0.1:" + std::to_string(port);
    std::string host = req.get_header_value("Host");
    if (host != self && host != "localhost:" + std::to_string(port)) {
      text(res, 403, "wrong host");
      return false;
    }
    if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + host) {
      text(res, 403, "cross-origin requests are refused");
      return false;
    }
    std::string site = req.get_header_value("Sec-Fetch-Site");
    if (site == "cross-site" || site == "same-site") {
      text(res, 403, "cross-origin requests are refused");
      return false;
    }
    if (!equal_in_constant_time(req.get_header_value("Authorization"), "Bearer " + token)) {
      text(res, 401, "a valid token is required");
      return false;
    }
    // Reached only with a valid token. A browser's own preflight carries no Authorization header
    // and has already got the 401 above.
    if (req.method == "OPTIONS") {
      text(res, 403, "cross-origin requests are refused");
      return false;
    }
    return true;
  }

  void serve_page(const httplib::Request& req, httplib::Response& res) {
    // The route patterns guarantee the leading slash: "/assets/icon.png" is looked up as
    // "assets/icon.png", and "/" becomes empty and then index.html.
    std::string path = req.path.substr(1);
    if (path.empty()) path = "index.html";
    std::optional<std::string> body;
    if (path == "kivo-api.js") {
      body = std::string(main::page_api_script());
    } else if (auto file = main::page_file(path)) {
      body = std::string(*file);
    }
    if (!body) {
      text(res, 404, "not found");
      return;
    }
    if (path == "index.html") {
      // The page-side interface before any of the page's own scripts.
      std::size_t head = body->find("<head>");
      if (head != std::string::npos) {
        // 6 is the length of "<head>". A plain script tag there blocks parsing, so it runs before
        // whatever follows it.
        body->insert(head + 6, "\n<script src=\"/kivo-api.js\"></script>");
      }
    }
    res.set_header("Content-Security-Policy", main::content_security_policy());
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-store");
    res.set_content(*body, main::content_type(path).c_str());
  }

  void invoke(const httplib::Request& req, httplib::Response& res) {
    std::string name = req.matches[1];
    auto reply = std::make_shared<HttpReply>();
    main::Call call{name, main::Json::object(), "main", app, reply};
    // An empty body skips the reader and keeps the empty object, so it means the same as "{}".
    if (!req.body.empty() && !main::read_call_args(call, req.body)) {
      json(res, 400, main::dump(main::Json(std::string(main::kArgsNotJson))));
      return;
    }
    auto answer = reply->answer();
    {
      // The lock covers only the hand-over. Waiting for the answer happens after it is released,
      // so a command that answers later does not hold up the others.
      std::lock_guard lk(dispatch_mu);
      if (!main::invoke_handler(std::move(call))) reply->reject(main::not_found_text(name));
    }
    respond(res, answer);
  }

  // A success payload is JSON already and goes out unchanged with 200. An error is bare text, so
  // it is written as a JSON string with 400: no installer becomes "no installer" in quotes.
  static void respond(httplib::Response& res, std::future<std::pair<bool, std::string>>& answer) {
    std::pair<bool, std::string> got;
    try {
      got = answer.get();
    } catch (const std::future_error&) {
      got = {false, "the call was dropped without an answer"};
    }
    json(res, got.first ? 200 : 400, got.first ? got.second : main::dump(main::Json(got.second)));
  }

  void plugin(const httplib::Request& req, httplib::Response& res) {
    auto reply = std::make_shared<HttpReply>();
    auto answer = reply->answer();
    main::plugin_call(req.matches[1].str(), req.matches[2].str(), *app, app, reply);
    respond(res, answer);
  }

  void stream_events(httplib::Response& res) {
    // Registered before the response starts, so a client that has seen ": open" misses no event
    // sent after it.
    auto stream = events->open();
    auto ev = events;
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [ev, stream](std::size_t, httplib::DataSink& sink) {
          // A line that starts with a colon is a comment in server-sent events, so the page
          // ignores these 8 bytes. They show a client that the stream is live.
          if (!sink.write(": open\n\n", 8)) return false;
          for (;;) {
            auto block = ev->next(stream);
            if (!block) return false;
            if (block->empty()) {
              // A quiet spell is when a closed connection gets noticed; without this the thread
              // would stay until the next event.
              if (!sink.is_writable()) return false;
              continue;
            }
            if (!sink.write(block->data(), block->size())) return false;
          }
        },
        [ev, stream](bool) { ev->close(stream); });
  }
};

TestHost::TestHost(std::string token) : impl_(std::make_unique<Impl>()) {
  impl_->token = std::move(token);
  Impl* im = impl_.get();
  auto& s = im->server;
  // Streams and long commands each hold a thread while they wait.
  s.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // Runs before routing, so each route below is behind the same check.
  s.set_pre_routing_handler([im](const httplib::Request& req, httplib::Response& res) {
    return im->allowed(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                 : httplib::Server::HandlerResponse::Handled;
  });
  s.Post(R"(/invoke/([^/]*))",
         [im](const httplib::Request& req, httplib::Response& res) { im->invoke(req, res); });
  s.Post(R"(/plugin/([a-z]+)/([a-z]+))",
         [im](const httplib::Request& req, httplib::Response& res) { im->plugin(req, res); });
#ifdef KIVO_TEST_HOOKS
  // The next folder dialog's answer (a JSON text, or null for a cancel), and the start folder
  // the last dialog was given.
  s.Post("/test/pick", [](const httplib::Request& req, httplib::Response& res) {
    // With exceptions off, text that is not JSON gives a value that is neither a string nor null,
    // so the check below refuses it too.
    main::Json j = main::Json::parse(req.body, nullptr, false);
    if (!j.is_string() && !j.is_null()) {
      json(res, 400, main::dump(main::Json("a path or null is wanted")));
      return;
    }
    main::test_hooks::queue_pick(j.is_string() ? std::optional<std::string>(j.get<std::string>())
                                               : std::nullopt);
    json(res, 200, "null");
  });
  s.Get("/test/pick/last", [](const httplib::Request&, httplib::Response& res) {
    auto start = main::test_hooks::last_pick_start();
    json(res, 200, start ? main::dump(main::Json(*start)) : "null");
  });
#endif
  s.Get("/events",
        [im](const httplib::Request&, httplib::Response& res) { im->stream_events(res); });
  // This pattern also matches "/events". Routes are tried in the order they are added, so it has
  // to come after that one.
  s.Get(R"(/[^/]*|/assets/.*)",
        [im](const httplib::Request& req, httplib::Response& res) { im->serve_page(req, res); });
}

// A thread still inside serve() must be joined before the object goes, since it uses the server
// held here.
TestHost::~TestHost() { stop(); }

Result<int> TestHost::bind(int port) {
  if (port == 0) {
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) return fail(Error::other("could not listen on 127.0.0.1"));
  } else {
    if (!impl_->server.bind_to_port("127.0.0.1", port)) {
      return fail(Error::other("could not listen on 127.0.0.1:" + std::to_string(port)));
    }
    // Set only once the bind has worked, and before serving, because allowed() reads it without a
    // lock.
    impl_->port = port;
  }
  return impl_->port;
}

void TestHost::serve() { impl_->server.listen_after_bind(); }

void TestHost::stop() {
  impl_->events->stop();
  impl_->server.stop();
}

std::shared_ptr<main::App> TestHost::app() { return impl_->app; }

}  // namespace kivo::testhost

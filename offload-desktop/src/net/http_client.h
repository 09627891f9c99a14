// The one HTTP client of the online services: libcurl, one easy handle per request, the
// program's user agent, a whole-request time-out, certificate checks on, redirects followed but
// never from https to http.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kivo::net {

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  // Sent as given; an empty value sends the header empty.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // POST only; no content type unless a header names one
};

struct HttpResponse {
  long status = 0;  // of the final answer, after redirects
  std::string body;
};

// Called while a download runs: the announced length (once known; none when the server names
// none) and the bytes that arrived since the last call.
using DownloadProgress = std::function<void(std::optional<std::uint64_t> total, std::uint64_t)>;

class HttpClient {
 public:
  explicit HttpClient(long seconds) : seconds_(seconds) {}
  long timeout_secs() const { return seconds_; }

  // A transport failure (no connection, name lookup, TLS, the time-out) answers libcurl's text.
  // Bodies larger than 8 MiB are refused.
  Result<HttpResponse> send(const HttpRequest& req) const;
  // A GET whose body goes to `to` (created or truncated). The time-out covers connecting; the
  // transfer may take longer while data keeps coming. Answers the final status. A body that is
  // announced as, or grows, larger than `max_bytes` stops the transfer with an invalid-input
  // error; what was written by then stays in `to` for the caller to remove.
  Result<long> download(const std::string& url, const std::filesystem::path& to,
                        const DownloadProgress& progress, std::uint64_t max_bytes) const;

 private:
  long seconds_;
};

// "Kivo/0.7.16 (+PRODUCT PAGE)".
const std::string& user_agent();

// A client with a whole-request time-out of `seconds`, or libcurl's error when it cannot start.
Result<HttpClient> http_client(long seconds);

// The standard reason phrase of a status code, or "<unknown status code>".
std::string_view reason_phrase(long code);
// "the server answered 404 Not Found".
std::string status_error(long code);

#ifdef KIVO_TEST_HOOKS
// A loopback port that is bound but never listens: a connection to it is refused at once.
int closed_port();
#endif

}  // namespace kivo::net

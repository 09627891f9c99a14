/*
 * Sends HTTP requests through libcurl, either into memory or straight to a file, and turns
 * failures into readable errors. Both ways make a fresh handle for each call, give it the shared
 * options and let a callback take the bytes as they arrive. A callback that wants to stop returns
 * 0, which libcurl reports as a plain write error, so the sink's own flags are read before the
 * transfer code. An HTTP error status is an ordinary answer to `send` but a failure to `download`.
 * In test builds the known hosts are led to a local port.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>

#include "base/product.h"
#include "net/endpoints.h"

#ifdef KIVO_TEST_HOOKS
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kivo::net {

namespace {

// 8 shifted left by 20 is 8,388,608 bytes, the most an answer held in memory may take.
constexpr std::size_t kMaxBody = 8u << 20;

struct Phrase {
  long code;
  std::string_view text;
};

// Searched from the top for an exact code, so the order is for the reader only.
constexpr Phrase kPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// The static runs libcurl's set-up once, even when several threads arrive together. A failure is
// kept as well, and every later call gets the same answer.
Status global_init() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) return fail(Error::other(curl_easy_strerror(code)));
  return {};
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// libcurl returns the head of the list, which is the old pointer once the list has an entry. It
// must be released before the reset, or the reset would free the list it is about to hold. On null
// the list stays as it was.
void append(List& list, const std::string& line) {
  curl_slist* l = curl_slist_append(list.get(), line.c_str());
  if (l) {
    list.release();
    list.reset(l);
  }
}

// The options every request shares. `hosts` keeps the test seam's list alive for the handle.
void set_common(CURL* c, long connect_secs, char* error, List& hosts) {
  // Keeps libcurl from using signals for its time-outs, which would not do in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent().c_str());
  // libcurl keeps the pointer and writes to it during the transfer, so the caller's buffer must
  // last until then.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // The first address may be plain http, but a redirect is followed to https alone.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Zero means that the caller sets no limit of its own for connecting, and libcurl's default
  // stays.
  if (connect_secs > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, connect_secs);
#ifdef KIVO_TEST_HOOKS
  const HttpHooks& h = http_hooks();
  int port = h.stub_port > 0 ? h.stub_port : closed_port();
  // An entry reads host, port, new host, new port. The port after the host is left empty, which
  // matches any port, so a known host never reaches the network.
  for (std::string_view host : kKnownHosts) {
    append(hosts, std::string(host) + "::127.0.0.1:" + std::to_string(port));
  }
  curl_easy_setopt(c, CURLOPT_CONNECT_TO, hosts.get());
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // a proxy from the environment would bypass the seam
  if (!h.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, h.ca_file.c_str());
#else
  (void)hosts;
#endif
}

// The buffer names the actual trouble, such as the host that failed; the general text for the code
// serves when it is empty.
Error transport_error(CURLcode code, const char* error) {
  return Error::other(error[0] ? std::string(error) : std::string(curl_easy_strerror(code)));
}

struct Sink {
  std::string body;
  bool too_large = false;
};

// libcurl may call this many times for one answer, with pieces of any size. Taking fewer bytes
// than offered ends the transfer.
std::size_t to_string(char* data, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t len = size * n;
  // Tested before the append, so the body never grows past the limit, not even for a moment.
  if (sink->body.size() + len > kMaxBody) {
    sink->too_large = true;
    return 0;
  }
  sink->body.append(data, len);
  return len;
}

// Borrows the file, the progress function and the handle, so all three must outlive the transfer.
// `written` counts the bytes that reached fwrite in full.
struct FileSink {
  std::FILE* f;
  const DownloadProgress* progress;
  CURL* curl;
  std::uint64_t max_bytes;
  std::uint64_t written = 0;
  bool failed = false;
  bool too_large = false;
};

std::size_t to_file(char* data, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  std::size_t len = size * n;
  curl_off_t total = -1;
  curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
  std::optional<std::uint64_t> known;
  // A total of -1 means that the server gave no length; `known` then stays empty and only the
  // running count can stop the transfer.
  if (total >= 0) known = static_cast<std::uint64_t>(total);
  // Stopped at the first bytes when the length says so, else once the bytes do.
  if ((known && *known > sink->max_bytes) || len > sink->max_bytes - sink->written) {
    sink->too_large = true;
    return 0;
  }
  if (std::fwrite(data, 1, len, sink->f) != len) {
    sink->failed = true;
    return 0;
  }
  // Counted only after the check above, so `written` never exceeds `max_bytes` and the subtraction
  // there cannot wrap. With a limit of 100 and 90 written, a piece of 20 is refused because only
  // 10 are left.
  sink->written += len;
  // The progress function may be empty. It gets the size of this piece, not the sum so far.
  if (*sink->progress) (*sink->progress)(known, len);
  return len;
}

}  // namespace

#ifdef KIVO_TEST_HOOKS
// A loopback port that is bound but never listens: a connection to it is refused at once.
int closed_port() {
  // The port is chosen once, by binding without naming one and asking which the system gave.
  static const int port = [] {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      if (fd >= 0) close(fd);
      return 9;  // discard: nothing listens there on a test machine
    }
    return static_cast<int>(ntohs(a.sin_port));  // the socket stays open for the process
  }();
  return port;
}
#endif

#ifdef KIVO_TEST_HOOKS
// One set of hooks for the whole process, handed out by reference so that a test can change it.
HttpHooks& http_hooks() {
  static HttpHooks hooks;
  return hooks;
}
#endif

// Built once and kept, so the reference stays good for the rest of the process.
const std::string& user_agent() {
  static const std::string ua =
      std::string(kProductName) + "/" + kVersion + " (+" + kProductPage + ")";
  return ua;
}

// A client is handed out only after libcurl's set-up has succeeded.
Result<HttpClient> http_client(long seconds) {
  auto ok = global_init();
  if (!ok) return fail(ok.error());
  return HttpClient(seconds);
}

Result<HttpResponse> HttpClient::send(const HttpRequest& req) const {
  Easy c(curl_easy_init());
  if (!c) return fail(Error::other("the HTTP client could not be started"));
  char error[CURL_ERROR_SIZE] = {};
  List hosts;
  // No separate limit for connecting is needed here, as the time-out set next covers the whole
  // request.
  set_common(c.get(), 0, error, hosts);
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT, seconds_);
  curl_easy_setopt(c.get(), CURLOPT_URL, req.url.c_str());
  List headers;
  for (const auto& [name, value] : req.headers) {
    // In libcurl's header list a name with a semicolon sends the header with an empty value,
    // whereas a name with a bare colon removes it.
    append(headers, value.empty() ? name + ";" : name + ": " + value);
  }
  if (req.method == "POST") {
    curl_easy_setopt(c.get(), CURLOPT_POST, 1L);
    // The size is given because libcurl would otherwise measure the body up to its first zero
    // byte. The body itself is not copied and has to stay in place during the transfer.
    curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, req.body.data());
    // libcurl would add a form content type and wait for "100 Continue" on larger bodies.
    bool typed = false;
    for (const auto& h : req.headers) {
      // Header names do not depend on case, so a caller's "Content-Type" counts as well.
      if (curl_strequal(h.first.c_str(), "content-type")) typed = true;
    }
    if (!typed) append(headers, "Content-Type:");
    append(headers, "Expect:");
  }
  curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers.get());
  Sink sink;
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, to_string);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &sink);
  CURLcode code = curl_easy_perform(c.get());
  // Must come before the look at `code`, which would only speak of a failed write.
  if (sink.too_large) return fail(Error::other("the server's answer is too large"));
  if (code != CURLE_OK) return fail(transport_error(code, error));
  HttpResponse res;
  // A status such as 404 is returned with its body; judging it is left to the caller.
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &res.status);
  res.body = std::move(sink.body);
  return res;
}

Result<long> HttpClient::download(const std::string& url, const std::filesystem::path& to,
                                  const DownloadProgress& progress, std::uint64_t max_bytes) const {
  Easy c(curl_easy_init());
  if (!c) return fail(Error::other("the HTTP client could not be started"));
  // Opening empties a file that is already there. When the download fails, what had arrived by
  // then stays at `to`.
  std::FILE* f = std::fopen(to.c_str(), "wbe");
  if (!f) return fail(Error::system(errno));
  char error[CURL_ERROR_SIZE] = {};
  List hosts;
  set_common(c.get(), seconds_, error, hosts);
  // A transfer that stalls for as long as the connect time-out is given up.
  curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  // There is no limit on the whole time, since a large file may take long; less than one byte a
  // second for `seconds_` seconds ends it.
  curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_TIME, seconds_);
  curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
  // Statuses of 400 and above end the transfer, so an error page is not saved as if it were the
  // download.
  curl_easy_setopt(c.get(), CURLOPT_FAILONERROR, 1L);
  FileSink sink{f, &progress, c.get(), max_bytes};
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, to_file);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &sink);
  CURLcode code = curl_easy_perform(c.get());
  // Closing writes out what is still buffered, so a full disk may show only here. It is done
  // before any return, which keeps the file from staying open on a failure.
  bool closed = std::fclose(f) == 0;
  long status = 0;
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &status);
  if (sink.too_large) {
    return fail(Error::invalid_input("the download is larger than " + std::to_string(max_bytes) +
                                     " bytes"));
  }
  if (sink.failed || !closed) return fail(Error::other("the download could not be written"));
  // The status was read above so that the message can name it, as in "the server answered 404 Not
  // Found".
  if (code == CURLE_HTTP_RETURNED_ERROR) return fail(Error::other(status_error(status)));
  if (code != CURLE_OK) return fail(transport_error(code, error));
  return status;
}

// The view leads to text that lasts as long as the program. A code outside the table, such as 599,
// gets the fixed text at the end.
std::string_view reason_phrase(long code) {
  for (const Phrase& p : kPhrases) {
    if (p.code == code) return p.text;
  }
  return "<unknown status code>";
}

std::string status_error(long code) {
  return "the server answered " + std::to_string(code) + " " + std::string(reason_phrase(code));
}

}  // namespace kivo::net

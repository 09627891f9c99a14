/*
 * Builds one POST for an alert and folds each way it can end into a PushOutcome: a client that
 * could not be made, a failed send or a status outside 200 to 299 fills `error`.
 */
#include "main/push.h"

#include "main/endpoints.h"
#include "main/http_client.h"

namespace kivo::main {

namespace {

constexpr long kPushSeconds = 10;
constexpr std::size_t kTitleMax = 120;

}  // namespace

std::string push_address(const std::string& topic) {
  if (topic.starts_with("http://") || topic.starts_with("https://")) return topic;
  return kPushServer + topic;
}

std::string push_title(const std::string& title) {
  std::string out;
  for (char ch : title) {
    if (out.size() == kTitleMax) break;
    // Line breaks fall outside this range, so a title cannot end its header early; the bytes of a
    // multi-byte UTF-8 character fall outside too, so "é" leaves nothing.
    if (ch >= 32 && ch <= 126) out += ch;
  }
  return out;
}

PushOutcome post_push(const std::string& topic, const std::string& title, const std::string& body) {
  PushOutcome out;
  auto client = http_client(kPushSeconds);
  if (!client) {
    out.error = client.error().text;
    return out;
  }
  HttpRequest req;
  req.method = "POST";
  req.url = push_address(topic);
  req.headers = {{"Title", push_title(title)}};
  req.body = body;
  auto res = client->send(req);
  if (!res) {
    out.error = res.error().text;
  } else if (res->status < 200 || res->status > 299) {
    out.error = status_error(res->status);
  } else {
    out.unencrypted = req.url.starts_with("http://");
  }
  return out;
}

}  // namespace kivo::main

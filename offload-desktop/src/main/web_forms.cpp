/*
 * Sends the three forms through one helper. Each public function picks a URL and fills a JSON
 * object; post_form() adds the field they share, sends the request and turns the outcome into a
 * Status. Nothing is kept here between posts.
 */
#include "main/web_forms.h"

#include "main/endpoints.h"
#include "main/http_client.h"
#include "main/json.h"

namespace kivo::main {

namespace {

constexpr long kFormSeconds = 20;

// `body` is a plain JSON object, which keeps its keys sorted.
Status post_form(const char* url, Json body) {
  auto client = http_client(kFormSeconds);
  if (!client) return fail(client.error());
  // Set here rather than by the callers, so each form carries the key; a value already under it
  // would be replaced.
  body["website"] = "";
  HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"content-type", "application/json"}};
  req.body = dump(body);
  auto res = client->send(req);
  if (!res) return fail(res.error());
  // A reply that arrives can still be a failure: 204 succeeds, while 404 becomes an error with the
  // status_error() text.
  if (res->status < 200 || res->status > 299) return fail(Error::other(status_error(res->status)));
  return {};
}

}  // namespace

Status post_subscribe(const std::string& email, const std::string& source) {
  return post_form(kSubscribeUrl, {{"email", email}, {"source", source}});
}

Status post_feedback(std::uint8_t rating, const std::string& message, const std::string& name,
                     const std::string& company, const std::string& email, bool publish,
                     const std::string& source, const std::optional<std::string>& previous) {
  // An absent `previous` is sent as an empty string, so the key is present either way.
  return post_form(kFeedbackUrl, {{"company", company},
                                  {"email", email},
                                  {"message", message},
                                  {"name", name},
                                  {"previous", previous.value_or("")},
                                  {"publish", publish},
                                  {"rating", rating},
                                  {"source", source}});
}

Status post_contact(const std::string& name, const std::string& email, const std::string& kind,
                    const std::string& message) {
  return post_form(kContactUrl,
                   {{"email", email}, {"kind", kind}, {"message", message}, {"name", name}});
}

}  // namespace kivo::main

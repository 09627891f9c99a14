// Push alerts to the operator's phone through the push service. The topic is a secret: it is
// never logged.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace kivo::main {

// The topic itself when it starts with "http://" or "https://", else the public server's
// address followed by the topic.
std::string push_address(const std::string& topic);
// The title's printable ASCII characters (32 to 126) in order, at most 120.
std::string push_title(const std::string& title);

// What came of one alert: none when the service accepted it, else the reason (libcurl's text or
// "the server answered CODE REASON").
struct PushOutcome {
  std::optional<std::string> error;
  bool unencrypted = false;  // it went to an http:// address
};

// Posts the body as it came with the filtered title in the header "Title", within 10 s.
PushOutcome post_push(const std::string& topic, const std::string& title, const std::string& body);

// The warning a checked alert answers when it travelled over plain HTTP.
inline constexpr char kPushUnencrypted[] =
    "the alert was sent without encryption: the topic is an http:// address, so anyone on the "
    "way can read it";

}  // namespace kivo::main

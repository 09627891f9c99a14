// Short commands that are not settings changes: links, the history, camera names and the
// desktop notification.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "main/args.h"
#include "main/call.h"
#include "main/json.h"

namespace kivo::main {

inline constexpr const char* kOnlyWebLinks = "only http(s) links are allowed";

// The link `url` names once trimmed, or the refusal kOnlyWebLinks: it must begin "https://" or
// "http://" and hold no white space, double quote or control character anywhere.
Result<std::string> web_link(std::string_view url);

Result<OrderedJson> open_url(const Args& a, const Call& c);
Result<OrderedJson> offload_history(const Args& a, const Call& c);
Result<OrderedJson> clear_offload_history(const Args& a, const Call& c);
Result<OrderedJson> register_camera(const Args& a, const Call& c);
Result<OrderedJson> notify_done(const Args& a, const Call& c);

}  // namespace kivo::main

// The bodies of the online-service commands: the update checks, the news, the web forms and the
// push alert. Each runs on a pool worker.
#pragma once

#include "base/error.h"
#include "main/args.h"
#include "main/call.h"
#include "main/json.h"

namespace kivo::main {

Result<OrderedJson> check_for_update(const Args& args, const Call& call);
Result<OrderedJson> check_for_update_now(const Args& args, const Call& call);
Result<OrderedJson> news_messages(const Args& args, const Call& call);
Result<OrderedJson> subscribe_updates(const Args& args, const Call& call);
Result<OrderedJson> send_feedback(const Args& args, const Call& call);
Result<OrderedJson> send_contact(const Args& args, const Call& call);
// Null, unless `check` is true: then the reason an alert was not accepted, or a warning when it
// went out unencrypted.
Result<OrderedJson> send_push(const Args& args, const Call& call);

}  // namespace kivo::main

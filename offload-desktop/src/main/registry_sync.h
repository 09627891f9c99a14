// The work behind `sync_registry_from_known`: the camera names kept on the remembered
// destinations merged into the local registry when the page loads.
#pragma once

#include "base/error.h"
#include "main/args.h"
#include "main/call.h"
#include "main/json.h"

namespace kivo::main {

// Reads the remembered destinations from the settings; with none, the local registry file is
// left as it is. Nothing is written to the destinations. Never fails.
void sync_registry_work();

// The command's body; answers null.
Result<OrderedJson> sync_registry_from_known(const Args& args, const Call& call);

}  // namespace kivo::main

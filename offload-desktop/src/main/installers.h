// This program's installer files left in the Downloads folder: finding them, and removing them
// on the operator's word. Each file is offered once, ever.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "main/answers.h"
#include "main/args.h"
#include "main/call.h"
#include "main/json.h"

namespace kivo::main {

// The user's download folder; none when it is not known. Not checked for existence.
std::optional<std::filesystem::path> downloads_folder();
// A file name of one of this program's installers.
bool is_leftover_installer(std::string_view name);
// By name, comparing bytes; equal names keep their order.
void sort_installers(std::vector<InstallerFile>& files);

Result<OrderedJson> find_leftover_installers(const Args& a, const Call& c);
Result<OrderedJson> remove_installers(const Args& a, const Call& c);
Result<OrderedJson> mark_installers_offered(const Args& a, const Call& c);

}  // namespace kivo::main

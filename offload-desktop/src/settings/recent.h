// The lists of recent names (clients, projects), most recent first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::settings {

// Puts `name`, trimmed, at the front once and cuts the list to `limit` entries; an empty name
// changes nothing. Entries are compared byte for byte, as stored.
void push_recent(std::vector<std::string>& list, std::string_view name, std::size_t limit);

}  // namespace kivo::settings

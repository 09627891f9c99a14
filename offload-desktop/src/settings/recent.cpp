/*
 * Moves a name to the front by erasing every equal entry before inserting it, then cuts the tail.
 */
#include "settings/recent.h"

#include <algorithm>

#include "base/text.h"

namespace kivo::settings {

void push_recent(std::vector<std::string>& list, std::string_view name, std::size_t limit) {
  std::string_view trimmed = trim(name);
  if (trimmed.empty()) return;
  std::erase(list, trimmed);
  list.insert(list.begin(), std::string(trimmed));
  if (list.size() > limit) list.resize(limit);
}

}  // namespace kivo::settings

/*
 * Works out the folder's path from the environment afresh on each call, the first usable variable
 * winning, and creates nothing on disk.
 */
#include "platform/data_folder.h"

#include <cstdlib>
#include <string_view>

namespace kivo::platform {

namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::filesystem::path(v);
}

}  // namespace

std::optional<std::filesystem::path> data_folder() {
  constexpr std::string_view kFolder = "brenmo-offload";
  if (auto local = env_path("LOCALAPPDATA")) return *local / kFolder;
  // A relative value such as "data" is passed over and HOME is tried next.
  if (auto xdg = env_path("XDG_DATA_HOME"); xdg && xdg->is_absolute()) return *xdg / kFolder;
  if (auto home = env_path("HOME")) return *home / ".local" / "share" / kFolder;
  return std::nullopt;
}

}  // namespace kivo::platform

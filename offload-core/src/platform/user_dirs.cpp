#include "platform/user_dirs.h"

#include <cstdlib>
#include <string>

#include "base/text.h"

namespace kivo::platform {

namespace {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  std::string s(v);
  if (!valid_utf8(s)) return std::nullopt;
  return s;
}

}  // namespace

std::optional<std::filesystem::path> user_data_home() {
  if (auto v = env_text("LOCALAPPDATA")) return std::filesystem::path(*v);
  if (auto v = env_text("XDG_DATA_HOME"); v && v->front() == '/') return std::filesystem::path(*v);
  if (auto v = env_text("HOME")) return std::filesystem::path(*v) / ".local" / "share";
  return std::nullopt;
}

}  // namespace kivo::platform

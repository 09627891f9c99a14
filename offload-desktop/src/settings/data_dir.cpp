/*
 * Places the program's folder under the user's data home and clears an old key file from it.
 */
#include "settings/data_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/user_dirs.h"

namespace kivo::settings {

std::optional<std::filesystem::path> data_dir() {
  auto home = platform::user_data_home();
  if (!home) return std::nullopt;
  return *home / "brenmo-offload";
}

void remove_legacy_key_file() {
  auto dir = data_dir();
  if (!dir) return;
  std::filesystem::path key = *dir / "vudura.key";
  struct stat st {};
  // lstat does not follow links, so a symbolic link here stays.
  if (::lstat(key.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(key.c_str());
}

}  // namespace kivo::settings

/*
 * Hands the destinations remembered in the settings to the camera registry merge, against the
 * local registry file.
 */
#include "main/registry_sync.h"

#include <filesystem>
#include <vector>

#include "camera/registry.h"
#include "settings/settings_file.h"

namespace kivo::main {

void sync_registry_work() {
  const auto destinations = settings::settings_or_default().destinations;
  if (destinations.empty()) return;
  camera::sync_camera_registry(
      camera::registry_path(),
      std::vector<std::filesystem::path>(destinations.begin(), destinations.end()), false,
      platform::real_files());
}

Result<OrderedJson> sync_registry_from_known(const Args&, const Call&) {
  // No outcome of the merge is passed on: the page gets null however it went.
  sync_registry_work();
  return nullptr;
}

}  // namespace kivo::main

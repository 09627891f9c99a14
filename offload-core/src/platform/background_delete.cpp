#include "platform/background_delete.h"

#include <system_error>
#include <thread>

namespace kivo::platform {

void delete_in_background(std::vector<std::filesystem::path> paths) {
  try {
    std::thread([paths = std::move(paths)] {
      for (const auto& p : paths) {
        std::error_code ec;
        std::filesystem::remove(p, ec);
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the files stay, and the next run of the card clears its partial
    // copies anyway. Removing them here could hang the caller on the very drive that stalled.
  }
}

}  // namespace kivo::platform

#include "platform/background_delete.h"

#include <system_error>
#include <thread>

namespace kivo::platform {

void delete_in_background(std::shared_ptr<FileSystem> files,
                          std::vector<std::filesystem::path> paths) {
  try {
    std::thread([files = std::move(files), paths = std::move(paths)] {
      for (const auto& p : paths) (void)files->remove(p);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the files stay, and the next run of the card clears its partial
    // copies anyway. Removing them here could hang the caller on the very drive that stalled.
  }
}

}  // namespace kivo::platform

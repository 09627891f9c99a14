#include "card/last_look.h"

namespace kivo::card {

LastLook look_once_more(const std::filesystem::path& source, const std::vector<CardFile>& files,
                        const std::vector<std::optional<platform::FileState>>& copied_from,
                        const std::vector<std::size_t>& which, platform::FileSystem& fs) {
  LastLook look;
  for (std::size_t i : which) {
    auto now = fs.state_of(source / files[i]);
    if (!now) {
      look.gone.push_back(i);
    } else if (i >= copied_from.size() || !copied_from[i] || *copied_from[i] != *now) {
      look.changed.push_back(i);
    }
  }
  return look;
}

}  // namespace kivo::card

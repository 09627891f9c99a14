#include "card/last_look.h"

namespace kivo::card {

LastLook look_once_more(const std::filesystem::path& source, const std::vector<CardFile>& files,
                        const std::vector<std::optional<platform::FileState>>& copied_from,
                        const std::vector<std::size_t>& which, platform::FileSystem& fs) {
  LastLook look;
  // Card files lie on the card's own file system: the walk does not cross into other mounts.
  const bool identity_kept = platform::keeps_file_identity(fs, source);
  for (std::size_t i : which) {
    auto now = fs.state_of(source / files[i]);
    if (!now) {
      look.gone.push_back(i);
    } else if (i >= copied_from.size() || !copied_from[i] ||
               !platform::same_file_state(*copied_from[i], *now, identity_kept)) {
      look.changed.push_back(i);
    }
  }
  return look;
}

}  // namespace kivo::card

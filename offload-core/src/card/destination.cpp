#include "card/destination.h"

namespace kivo::card {

namespace {

// The nearest folder of the destination's path that is there now lies on the drive the card
// folder was prepared on: that drive is still mounted there.
bool drive_still_there(const Destination& d) {
  std::filesystem::path p = d.path;
  for (;;) {
    if (auto now = platform::folder_identity(p)) return now->device == d.identity.device;
    if (!p.has_relative_path()) return false;
    p = p.parent_path();
  }
}

}  // namespace

Presence Destination::still_there() const {
  auto card = platform::folder_identity(card_dir);
  if (card && *card == identity && held) {
    // A link at the path was followed when it was held, and is followed here.
    auto now = platform::folder_identity(path);
    if (now && *now == held->identity) return Presence::kThere;
  }
  return drive_still_there(*this) ? Presence::kFolderMoved : Presence::kDriveGone;
}

}  // namespace kivo::card

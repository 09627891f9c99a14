// The folders below one held folder, each held by a handle from the time the view first reached
// it (made it, or met it and checked it), so each file is reached from its own folder's handle
// and a card of many files does not look its folders up again for every one (platform code
// only).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/beneath.h"
#include "platform/fd.h"
#include "platform/file_ops.h"

namespace kivo::platform {

// A folder as the view holds it, and which folder that was when it was reached.
struct HeldBelow {
  std::shared_ptr<const Fd> fd;  // O_PATH | O_DIRECTORY
  FolderIdentity id;
};

// Paths are names below the root joined by "/", none of them empty, "." or ".."; "" is the root.
// A folder is reached under the rules of open_below from the nearest one above it that is held
// (the root at worst), and every name on the way is checked then; once held it stays the folder
// that was checked, whatever its path names later, until the view forgets it. Thread-safe.
class FolderCache {
 public:
  FolderCache(const HeldFolder& root, Openat2Call openat2);

  const Beneath& beneath() const { return b_; }
  // The folder at `rel`.
  Result<HeldBelow> folder(std::string_view rel);
  // The same, each missing folder on the way made from the one above it.
  Result<HeldBelow> make(std::string_view rel);
  // Lets go of `rel` and of every folder held below it: the run renamed or removed it.
  void forget(std::string_view rel);

 private:
  struct Entry {
    std::string rel;
    HeldBelow folder;
    std::uint64_t used = 0;
  };
  struct Start {
    HeldBelow folder;
    std::string rel;
    std::uint64_t generation = 0;
  };
  // `rel` itself when held (`exact`), else the nearest held folder above it.
  Start nearest(std::string_view rel, bool& exact);
  void keep(const std::string& rel, const HeldBelow& folder, std::uint64_t generation);

  Beneath b_;
  HeldBelow root_;
  std::mutex mu_;
  std::vector<Entry> entries_;  // guarded by mu_, as are the two below
  std::uint64_t tick_ = 0;
  std::uint64_t generation_ = 0;  // one more with each forget
};

// Whether `rel` lies below `folder` (both as FolderCache takes them); the root holds all.
bool lies_below(std::string_view folder, std::string_view rel);

}  // namespace kivo::platform

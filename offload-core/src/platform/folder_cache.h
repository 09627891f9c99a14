// The folders below one held folder, each held by a handle from the time the view first reached
// it (made it, or met it and checked it), so each file is reached from its own folder's handle
// and a card of many files does not look its folders up again for every one (platform code
// only).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/path_below.h"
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
//
// A folder is durable once its name in the folder above it, and the names of every folder above
// that up to the root, are on the disk: each folder's parent flushed after the folder was there.
// The view flushes each parent once in its life, never once per file.
class FolderCache {
 public:
  FolderCache(const HeldFolder& root, Openat2Call openat2);

  const Beneath& beneath() const { return b_; }
  // The folder at `rel`.
  Result<HeldBelow> folder(std::string_view rel);
  // The same, each missing folder on the way made from the one above it and flushed into it at
  // once; the folder is then durable.
  Result<HeldBelow> make(std::string_view rel);
  // Makes the folder at `rel` durable (also one an earlier run made): nothing to do for one that
  // already is.
  Status make_durable(std::string_view rel);
  // Lets go of `rel` and of every folder held below it: the run renamed or removed it.
  void forget(std::string_view rel);

 private:
  struct Entry {
    HeldBelow folder;
    std::uint64_t used = 0;
  };
  struct Start {
    HeldBelow folder;
    std::string rel;
    std::uint64_t generation = 0;
  };
  // `rel` itself when held (`exact`), else the nearest held folder above it: each looked up by
  // its name, from `rel` up, so a lookup costs no more for every folder held.
  Start nearest(std::string_view rel, bool& exact);
  void keep(const std::string& rel, const HeldBelow& folder, std::uint64_t generation);
  // Flushes `dir`, the folder at `rel`, and notes `child` (in it) as flushed into it.
  Status flush_into(const HeldBelow& dir, std::string_view rel, std::string_view child);
  bool noted(const std::set<std::string, std::less<>>& set, std::string_view rel);

  Beneath b_;
  HeldBelow root_;
  std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;  // by rel; guarded by mu_, as is all below
  std::uint64_t tick_ = 0;
  std::uint64_t generation_ = 0;  // one more with each forget
  // Folders whose name in their parent was flushed, and folders durable (with all above them).
  std::set<std::string, std::less<>> in_parent_, durable_;
};

}  // namespace kivo::platform

// Where writes to a path land: the filesystem that takes them and the path inside it. A bind
// mount shows a folder of its filesystem at another place, an overlay writes into its upper
// folder and a filesystem on a loop device writes into its image file, so two paths whose texts
// share nothing can still lead into one folder tree.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/beneath.h"
#include "platform/block_devices.h"
#include "volume/locate.h"

namespace kivo::volume {

struct Landing {
  platform::DevNumber fs;  // the filesystem, as the mount table numbers it
  // The path from that filesystem's own root; empty when only the filesystem is known.
  std::filesystem::path inside;
  // With `inside` empty: the filesystem does not say where (a folder on a mount this view does
  // not show, or an image file whose path names it no more), so it may be any folder of it.
  // Without: it lies in no folder (an image file since deleted).
  bool anywhere = false;
  // The filesystem compares the names of `inside` from this many components on without case:
  // 0 on FAT, exFAT and NTFS (each character folded alone); below a casefolded folder, that
  // folder's depth. None: as bytes. A FUSE filesystem compares as the one it serves.
  std::optional<std::size_t> folds_from;
  // With folds_from: names are also normalised (a casefolded folder), not only folded.
  bool normalises = false;
  // Where this filesystem's own blocks land in turn when it lies in image files (loop devices),
  // followed kFollowDepth steps.
  std::vector<Landing> images;
  // As one of `images`: the bytes of that image file the filesystem takes (its partition, past
  // the loop's offset). Two partitions of one image are one drive, never one filesystem.
  platform::ByteRange bytes;
};

// For a path not made yet, its nearest existing folder joined with the rest. None when no
// mount of `view` (live_view()) holds it.
std::optional<Landing> where_writes_land(const SystemView& view, const std::filesystem::path& path);
// The same for a resolved, absolute path in a given view of the system.
std::optional<Landing> where_writes_land_in(const SystemView& view,
                                            const std::filesystem::path& path);
// The same for a held folder, judged from its handle: its mount (by ID) and its place in that
// mount as the kernel names it now, whatever path it was held by and whatever stands at that
// path since. A folder on a mount the view does not show (another mount namespace's) lands
// anywhere on its filesystem.
std::optional<Landing> where_held_writes_land(const SystemView& view,
                                              const platform::HeldFolder& folder);
// Where a card held by its handle is read from: an overlay card from its upper folder and each
// of its lower folders (followed through overlays below overlays), any other card from where
// writes to it would land.
std::vector<Landing> where_card_lies(const SystemView& view, const platform::HeldFolder& card);
// The same for a resolved, absolute path in a given view of the system.
std::vector<Landing> where_card_lies_in(const SystemView& view, const std::filesystem::path& path);

// Whether writes to `b` can land in `a` (or `a` in `b`): one path is the other or holds it, on
// one filesystem, comparing whole components as that filesystem compares names, or one may be
// anywhere on the other's filesystem; or `b`'s filesystem lies in an image file that is in `a`
// (followed through images in images); or both filesystems lie in one image file. A filesystem
// in an image that merely lies below `b` does not count: writes to `b` never reach it.
bool overlapping(const Landing& a, const Landing& b);

// Whether two landings are one place: one filesystem and the same path in it, every name compared
// as that filesystem compares it (for filesystems whose inode numbers do not tell one folder from
// another).
bool same_place(const Landing& a, const Landing& b);

}  // namespace kivo::volume

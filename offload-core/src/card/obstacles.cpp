/*
 * Turns what stood in the way of a copy into the sentence the operator reads. obstacle_text picks
 * the sentence by the obstacle's kind; error_text and with_error_text go through it when the error
 * has an obstacle, and otherwise keep the error's own text. No state is held between calls, so the
 * same obstacle gives the same sentence each time.
 */
#include "card/obstacles.h"

#include <fmt/format.h>

#include <utility>

#include "base/text.h"

namespace kivo::card {

std::string obstacle_text(const Obstacle& o) {
  // Marked once for all kinds. The path goes in as a format argument, not as part of the format
  // string, so braces in a folder name come out unchanged.
  const std::string at = mark_path(o.path);
  // Without a default case, a compiler that warns of unhandled enumerators points here when a kind
  // is added.
  switch (o.kind) {
    case ObstacleKind::kLink:
      return fmt::format(
          "'{}' is a link, and Kivo follows no link inside a destination folder: a "
          "copy through it could land on another drive, or on the card itself",
          at);
    case ObstacleKind::kMountPoint:
      return fmt::format(
          "'{}' is where another drive or folder is mounted, and Kivo crosses no "
          "mount point inside a destination folder: a copy there could land on "
          "another drive, or on the card itself",
          at);
    case ObstacleKind::kKernelFileSystem:
      return fmt::format(
          "'{}' is where the kernel's own file system '{}' is mounted (it shows "
          "the system's workings, it is no drive), and Kivo crosses no mount point "
          "inside a destination folder",
          at, o.fs_name);
    case ObstacleKind::kFolder:
      return fmt::format(
          "'{}' is a folder, where Kivo would put a file of its own, and Kivo "
          "replaces no folder inside a destination folder",
          at);
    case ObstacleKind::kNotPlainFile:
      return fmt::format(
          "'{}' is no plain file (a device, a pipe or a socket), and Kivo changes "
          "nothing of that kind inside a destination folder",
          at);
    case ObstacleKind::kOtherNames:
      return fmt::format(
          "'{}' is a file with other names (hard links), so writing, replacing or "
          "removing it would change a file somewhere else too, perhaps on the "
          "card: Kivo changes no such file inside a destination folder",
          at);
    case ObstacleKind::kUnreachable:
      return fmt::format(
          "'{}' could not be reached without following a link or crossing a mount "
          "point, which Kivo does not do inside a destination folder",
          at);
    case ObstacleKind::kLeadsOutside:
      return fmt::format("'{}' leads outside the destination folder", at);
    case ObstacleKind::kMovedAway:
      return fmt::format(
          "'{}' was moved or replaced while Kivo was copying into it, so the "
          "copies filed there are no longer where Kivo filed them",
          at);
  }
  // Reached by a value that has no case above: the operator then gets the marked path alone.
  return at;
}

std::string error_text(const Error& e) { return e.obstacle ? obstacle_text(*e.obstacle) : e.text; }

Error with_error_text(Error e) {
  // Works on its own copy, so the caller's error keeps its text. The obstacle stays set, so
  // error_text on the result gives this sentence again.
  if (e.obstacle) e.text = obstacle_text(*e.obstacle);
  return e;
}

}  // namespace kivo::card

/*
 * Asks an open descriptor what it holds and where that is now, and compares it with what a path
 * leads to. A failed lookup on either side of that comparison counts as a mismatch.
 */
#include "platform/handle_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>

#include "platform/entry_info.h"
#include "platform/mounts.h"

namespace kivo::platform {

Result<HandlePlace> place_of(int fd) {
  auto e = entry_info(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_NLINK | STATX_MNT_ID);
  if (!e) return fail(std::move(e.error()));
  HandlePlace place;
  place.identity = e->identity;
  // A zero link count means removed only where the kernel says it filled the field in.
  place.removed = (e->mask & STATX_NLINK) != 0 && e->links == 0;
  if (!place.removed) place.path = path_of_handle(fd);
  struct statfs sf {};
  if (::fstatfs(fd, &sf) == 0) place.fs_type = static_cast<std::uint32_t>(sf.f_type);
  return place;
}

bool leads_to(const std::filesystem::path& path, int fd) {
  auto now = folder_identity(path);
  auto held = place_of(fd);
  return now && held && *now == held->identity;
}

}  // namespace kivo::platform

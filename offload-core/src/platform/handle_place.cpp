#include "platform/handle_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "platform/mounts.h"

namespace kivo::platform {

Result<HandlePlace> place_of(int fd) {
  struct statx stx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_NLINK | STATX_MNT_ID, &stx) != 0) {
    return fail(Error::system(errno));
  }
  HandlePlace place;
  place.identity.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
  place.identity.inode = stx.stx_ino;
  if ((stx.stx_mask & STATX_MNT_ID) != 0) place.identity.mount_id = stx.stx_mnt_id;
  place.removed = (stx.stx_mask & STATX_NLINK) != 0 && stx.stx_nlink == 0;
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

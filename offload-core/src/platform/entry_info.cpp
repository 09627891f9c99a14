/*
 * Turns one statx call into an EntryInfo, or into an error that carries errno.
 */
#include "platform/entry_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace kivo::platform {

Result<EntryInfo> entry_info(int dir, const char* name, int flags, unsigned want) {
  struct statx stx {};
  if (::statx(dir, name, flags, want, &stx) != 0) return fail(Error::system(errno));
  EntryInfo e;
  e.mask = stx.stx_mask;
  e.mode = stx.stx_mode;
  // The attribute bit counts only where the attributes mask says it is reported; otherwise the
  // answer is false.
  e.mount_root = (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                 (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  e.links = stx.stx_nlink;
  e.uid = stx.stx_uid;
  e.gid = stx.stx_gid;
  e.size = stx.stx_size;
  e.accessed = {stx.stx_atime.tv_sec, stx.stx_atime.tv_nsec};
  e.modified = {stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec};
  e.changed = {stx.stx_ctime.tv_sec, stx.stx_ctime.tv_nsec};
  e.identity.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
  e.identity.inode = stx.stx_ino;
  // Stays 0 unless the returned mask has the bit, whatever `want` asked for.
  if ((stx.stx_mask & STATX_MNT_ID) != 0) e.identity.mount_id = stx.stx_mnt_id;
  return e;
}

}  // namespace kivo::platform

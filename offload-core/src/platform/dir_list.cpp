/*
 * Lists one folder through a single open descriptor, which serves the pseudo-filesystem check, the
 * folder's own device number and the lookups of its entries. The type readdir reports settles most
 * entries without a further call; folders, unknown types and files whose size is wanted go through
 * statx. A failed lookup is noted in its entry and the listing goes on, while a failure to read
 * the folder itself discards the whole result.
 */
#include "platform/dir_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/entry_info.h"
#include "platform/fs_kind.h"

namespace kivo::platform {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Fills type and size from statx; a folder on another device, or one the kernel marks as a
// mount root (bind mounts share the device), is a link for every walk.
void describe(int dir_fd, dev_t dir_dev, DirEntry* e) {
  // The lookup is relative to the open folder and doesn't follow links; AT_NO_AUTOMOUNT keeps a
  // mere listing from mounting anything.
  auto st = entry_info(dir_fd, e->name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                       STATX_TYPE | STATX_SIZE);
  if (!st) {
    e->error = st.error().os_code;
    return;
  }
  const mode_t mode = st->mode;
  if (S_ISLNK(mode)) {
    e->type = EntryType::kLink;
  } else if (S_ISDIR(mode)) {
    const bool other_dev = st->identity.device != dir_dev;
    e->type = other_dev || st->mount_root ? EntryType::kLink : EntryType::kFolder;
  } else if (S_ISREG(mode)) {
    e->type = EntryType::kFile;
    e->size = st->size;
  } else {
    e->type = EntryType::kSpecial;
  }
}

}  // namespace

Result<std::vector<DirEntry>> list_dir(const std::filesystem::path& dir,
                                       const ListOptions& options) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(Error::system(errno));
  if (on_kernel_pseudo_fs(fd)) {
    ::close(fd);
    return fail(Error::system(ENOTSUP));
  }
  // On success the stream owns fd and closedir closes it, so the returns further down must not
  // close it again; only the failure branch does.
  std::unique_ptr<DIR, DirCloser> d(::fdopendir(fd));
  if (!d) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    ::close(fd);
    return fail(Error::system(err));
  }
  struct stat self {};
  if (::fstat(fd, &self) != 0) return fail(Error::system(errno));

  std::vector<DirEntry> out;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* de = ::readdir(d.get());
    if (de == nullptr) {
      if (errno != 0) return fail(Error::system(errno));
      break;
    }
    if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
    DirEntry e;
    e.name = de->d_name;
    switch (de->d_type) {
      case DT_LNK:
        e.type = EntryType::kLink;
        break;
      case DT_REG:
        e.type = EntryType::kFile;
        // The type is already known here, so the extra call per file is made only when sizes are
        // asked for.
        if (options.file_sizes) describe(fd, self.st_dev, &e);
        break;
      case DT_FIFO:
      case DT_SOCK:
      case DT_CHR:
      case DT_BLK:
        e.type = EntryType::kSpecial;
        break;
      default:  // DT_DIR needs its device; DT_UNKNOWN needs everything
        describe(fd, self.st_dev, &e);
        break;
    }
    out.push_back(std::move(e));
    if (options.on_entry) options.on_entry();
  }
  return out;
}

bool is_folder(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace kivo::platform

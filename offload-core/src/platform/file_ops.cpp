#include "platform/file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fd.h"

namespace kivo::platform {

Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(Error::system(errno));
  return {};
}

Status copy_file_exclusive(const std::filesystem::path& from, const std::filesystem::path& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail(Error::system(errno));
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (out.get() < 0) return fail(Error::system(errno));
  auto undo = [&](int err) {
    out.close();
    ::unlink(to.c_str());
    return fail(Error::system(err));
  };
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return undo(errno);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.get(), buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return undo(w < 0 ? errno : EIO);
      done += w;
    }
  }
  if (::fsync(out.get()) != 0) return undo(errno);
  if (out.close() != 0) {
    int err = errno;
    ::unlink(to.c_str());
    return fail(Error::system(err));
  }
  return {};
}

namespace {

int real_renameat2(int olddir, const char* from, int newdir, const char* to, unsigned flags) {
  return ::renameat2(olddir, from, newdir, to, flags);
}

}  // namespace

Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                         NoLinks no_links, const RenameCalls& calls) {
  auto rename2 = calls.renameat2 ? calls.renameat2 : real_renameat2;
  auto link = calls.link ? calls.link : ::link;
  if (rename2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail(Error::system(errno));
  // The filesystem does not take the flag: a hard link cannot replace either.
  if (link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return {};
  }
  if (errno == EEXIST) return fail(Error::system(EEXIST));
  if (no_links == NoLinks::kCopyExclusive) {
    if (Status s = copy_file_exclusive(from, to); !s) return s;
    ::unlink(from.c_str());
    return {};
  }
  // No hard links either (FAT through FUSE, some shares): check, then rename.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return fail(Error::system(EEXIST));
  return rename_replacing(from, to);
}

Status set_modified_time(const std::filesystem::path& p, const FileTime& t) {
  struct timespec times[2] = {{0, UTIME_OMIT},
                              {static_cast<time_t>(t.secs), static_cast<long>(t.nanos)}};
  if (::utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) return fail(Error::system(errno));
  return {};
}

namespace {

FileStat from_stat(const struct stat& st) {
  FileStat out;
  out.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  out.modified = {static_cast<std::int64_t>(st.st_mtim.tv_sec),
                  static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
  out.regular = S_ISREG(st.st_mode);
  return out;
}

}  // namespace

Result<FileStat> stat_file(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return fail(Error::system(errno));
  return from_stat(st);
}

Result<FileStat> lstat_file(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return fail(Error::system(errno));
  return from_stat(st);
}

namespace {

Result<FolderIdentity> identity_at(int dir, const char* path, int flags) {
  struct statx stx {};
  if (::statx(dir, path, flags, STATX_INO | STATX_MNT_ID, &stx) != 0) {
    return fail(Error::system(errno));
  }
  FolderIdentity id;
  id.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
  id.inode = stx.stx_ino;
  if ((stx.stx_mask & STATX_MNT_ID) != 0) id.mount_id = stx.stx_mnt_id;
  return id;
}

}  // namespace

Result<FolderIdentity> folder_identity(const std::filesystem::path& p) {
  return identity_at(AT_FDCWD, p.c_str(), 0);
}

Result<bool> make_folders_below(const std::filesystem::path& base, const FolderIdentity& id,
                                const std::filesystem::path& rel) {
  Fd dir(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(Error::system(errno));
  }
  auto at = identity_at(dir.get(), "", AT_EMPTY_PATH);
  if (!at) return fail(std::move(at.error()));
  if (*at != id) return false;
  for (const auto& part : rel) {
    if (part.empty() || part == ".") continue;
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    int next = ::openat(dir.get(), part.c_str(), kFlags);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(dir.get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
        return fail(Error::system(errno));
      }
      next = ::openat(dir.get(), part.c_str(), kFlags);
    }
    if (next < 0) return fail(Error::system(errno));
    dir.reset(next);
  }
  return true;
}

}  // namespace kivo::platform

/*
 * Puts finished files under their final names and reads or sets what identifies them. The
 * no-replace rename goes from the strongest call down: the kernel's flag, then a hard link, then
 * an exclusive copy or a check before a plain rename, as the caller chose. Names are resolved
 * against a folder descriptor or AT_FDCWD, and failures come back as the errno of the call that
 * failed.
 */
#include "platform/file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/fd_io.h"
#include "platform/fd.h"

namespace kivo::platform {

Status rename_replacing_at(int from_dir, const char* from, int to_dir, const char* to) {
  if (::renameat(from_dir, from, to_dir, to) != 0) return fail(Error::system(errno));
  return {};
}

Status copy_file_exclusive_at(int from_dir, const char* from, int to_dir, const char* to) {
  Fd in(::openat(from_dir, from, O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail(Error::system(errno));
  // O_EXCL makes the creation itself the check for a free name. A failure here returns before
  // `undo` exists, so a file that already had the name is not removed.
  Fd out(::openat(to_dir, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (out.get() < 0) return fail(Error::system(errno));
  // Takes the error as a number because the close and the unlink may overwrite errno.
  auto undo = [&](int err) {
    out.close();
    ::unlinkat(to_dir, to, 0);
    return fail(Error::system(err));
  };
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return undo(errno);
    if (n == 0) break;
    // A write may take only part of the buffer: if 40000 of 65536 bytes go out, the next turn
    // writes the other 25536 from buf + 40000.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.get(), buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      // A write of 0 bytes sets no errno, so it is reported as EIO; going on could loop forever.
      if (w <= 0) return undo(w < 0 ? errno : EIO);
      done += w;
    }
  }
  // Flushed before success is told, since rename_no_replace_at removes the source right after.
  if (Status s = sync_fd(out.get()); !s) return undo(s.error().os_code);
  // The descriptor is given up even when close fails, so only the name is left to remove.
  if (out.close() != 0) {
    int err = errno;
    ::unlinkat(to_dir, to, 0);
    return fail(Error::system(err));
  }
  return {};
}

namespace {

int real_renameat2(int olddir, const char* from, int newdir, const char* to, unsigned flags) {
  return ::renameat2(olddir, from, newdir, to, flags);
}

}  // namespace

Status rename_no_replace_at(int from_dir, const char* from, int to_dir, const char* to,
                            NoLinks no_links, const RenameCalls& calls) {
  auto rename2 = calls.renameat2 ? calls.renameat2 : real_renameat2;
  auto link = calls.linkat ? calls.linkat : ::linkat;
  if (rename2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return {};
  // Only these three lead on to the fallbacks; another error, EEXIST for a taken name included, is
  // final.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail(Error::system(errno));
  // The filesystem does not take the flag: a hard link cannot replace either.
  if (link(from_dir, from, to_dir, to, 0) == 0) {
    ::unlinkat(from_dir, from, 0);
    return {};
  }
  // Any other refusal of the link, such as EPERM, goes on to what `no_links` chose.
  if (errno == EEXIST) return fail(Error::system(EEXIST));
  if (no_links == NoLinks::kCopyExclusive) {
    if (Status s = copy_file_exclusive_at(from_dir, from, to_dir, to); !s) return s;
    ::unlinkat(from_dir, from, 0);
    return {};
  }
  // No hard links either (FAT through FUSE, some shares): check, then rename.
  struct stat st {};
  // Not following links makes a dangling symbolic link count as a taken name too.
  if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return fail(Error::system(EEXIST));
  return rename_replacing_at(from_dir, from, to_dir, to);
}

namespace {

// The access time the file has now, in place of UTIME_OMIT: some FUSE drives (exfat-fuse) ignore
// a time set with it, last-write time included. UTIME_OMIT where the file cannot be looked at.
struct timespec access_time_at(int dir, const char* name, int flags) {
  struct stat st {};
  if (::fstatat(dir, name, &st, flags) != 0) return {0, UTIME_OMIT};
  return st.st_atim;
}

}  // namespace

Result<bool> two_names_of_one_file(int a, int b, bool by_bytes) {
  struct stat sa {
  }, sb{};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return fail(Error::system(errno));
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode)) return false;
  // By inode exactly two links are needed: with three, some further name exists besides `a` and
  // `b`.
  if (!by_bytes) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && sa.st_nlink == 2;
  // Where the drive tells of more names, there are more.
  if (sa.st_nlink > 2 || sb.st_nlink > 2 || sa.st_size != sb.st_size) return false;
  std::vector<char> x(1 << 20), y(1 << 20);
  for (off_t at = 0;;) {
    // pread takes its offset from `at`, so the descriptors' own positions neither matter nor move.
    const ssize_t n = ::pread(a, x.data(), x.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::system(errno));
    // Whole reads of the other, so a short read of either cannot pass for a difference.
    ssize_t m = 0;
    while (m < n) {
      const ssize_t r = ::pread(b, y.data() + m, static_cast<std::size_t>(n - m), at + m);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return fail(Error::system(errno));
      // `b` ended before the bytes just read from `a` were matched.
      if (r == 0) return false;
      m += r;
    }
    // `a` is at its end; one more byte is tried in `b`, which may have grown since the sizes were
    // compared. Two empty files come here on the first turn and count as equal.
    if (n == 0) {
      char one = 0;
      ssize_t r = 0;
      while ((r = ::pread(b, &one, 1, at)) < 0 && errno == EINTR) {
      }
      if (r < 0) return fail(Error::system(errno));
      return r == 0;  // both end here
    }
    if (std::memcmp(x.data(), y.data(), static_cast<std::size_t>(n)) != 0) return false;
    at += n;
  }
}

Status set_modified_time_at(int dir, const char* name, const FileTime& t) {
  // utimensat takes the access time first and the last-write time second.
  struct timespec times[2] = {access_time_at(dir, name, AT_SYMLINK_NOFOLLOW),
                              {static_cast<time_t>(t.secs), static_cast<long>(t.nanos)}};
  if (::utimensat(dir, name, times, AT_SYMLINK_NOFOLLOW) != 0) return fail(Error::system(errno));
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
  // The type is not asked for or checked, so a plain file gets an identity as well.
  auto e = entry_info(dir, path, flags, STATX_INO | STATX_MNT_ID);
  if (!e) return fail(std::move(e.error()));
  return e->identity;
}

}  // namespace

Result<FolderIdentity> folder_identity(const std::filesystem::path& p) {
  // No flags, so a symbolic link is followed to the folder it points to.
  return identity_at(AT_FDCWD, p.c_str(), 0);
}

Result<FolderIdentity> identity_of(int fd) { return identity_at(fd, "", AT_EMPTY_PATH); }

}  // namespace kivo::platform

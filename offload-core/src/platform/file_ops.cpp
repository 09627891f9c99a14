#include "platform/file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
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

Result<std::string> read_small_file(const std::filesystem::path& p, std::size_t max_bytes) {
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(Error::system(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(Error::system(errno));
  if (!S_ISREG(st.st_mode)) return fail(Error::system(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return fail(Error::system(EFBIG));
  }
  // The size may change under us: reading one byte past the cap tells a file that grew.
  const std::size_t cap = max_bytes + 1;
  std::string out(std::min(cap, static_cast<std::size_t>(st.st_size) + 1), '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (out.size() >= cap) break;
      out.resize(std::min(cap, out.size() * 2));
    }
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::system(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_bytes) return fail(Error::system(EFBIG));
  out.resize(got);
  return out;
}

}  // namespace kivo::platform

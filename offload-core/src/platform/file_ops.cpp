#include "platform/file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kivo::platform {

Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(Error::system(errno));
  return {};
}

Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail(Error::system(errno));
  // The filesystem does not take the flag: a hard link cannot replace either.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return {};
  }
  if (errno == EEXIST) return fail(Error::system(EEXIST));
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

}  // namespace kivo::platform

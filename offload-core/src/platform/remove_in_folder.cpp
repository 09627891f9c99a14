/*
 * Deletes one file after proving that its parent is the expected folder, by comparing the device
 * and inode numbers of two opened directories. A check that fails before the unlink ends in
 * kSkipped, so kFailed means that the unlink itself was refused.
 */
#include "platform/remove_in_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd.h"

namespace kivo::platform {

Removal remove_file_in_folder(const std::filesystem::path& folder,
                              const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  // A path with a trailing slash has an empty filename and stops here.
  if (name.empty() || name == "." || name == "..") return Removal::kSkipped;
  Fd expected(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Fd parent(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (expected.get() < 0 || parent.get() < 0) return Removal::kSkipped;
  struct stat want {
  }, got{};
  if (::fstat(expected.get(), &want) != 0 || ::fstat(parent.get(), &got) != 0) {
    return Removal::kSkipped;
  }
  if (want.st_dev != got.st_dev || want.st_ino != got.st_ino) return Removal::kSkipped;
  struct stat entry {};
  // AT_SYMLINK_NOFOLLOW examines the link itself, so a link to a directory still counts as a link.
  if (::fstatat(parent.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    return Removal::kSkipped;
  }
  if (!S_ISREG(entry.st_mode) && !S_ISLNK(entry.st_mode)) return Removal::kSkipped;
  return ::unlinkat(parent.get(), name.c_str(), 0) == 0 ? Removal::kRemoved : Removal::kFailed;
}

}  // namespace kivo::platform

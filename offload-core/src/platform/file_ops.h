// Renames and file times for finished copies.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"
#include "base/time_format.h"

namespace kivo::platform {

// rename(2): replaces a file of the target name.
Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
// Fails with EEXIST when the target exists: renameat2(RENAME_NOREPLACE), else link + unlink
// where the filesystem refuses the flag.
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Sets the last-write time (the access time is left alone). Linux has no settable creation time.
Status set_modified_time(const std::filesystem::path& p, const FileTime& t);
// The last-write time and size of a file (following links).
struct FileStat {
  std::uint64_t size = 0;
  FileTime modified;
  bool regular = false;
};
Result<FileStat> stat_file(const std::filesystem::path& p);
// The same without following a link: a link is never `regular`.
Result<FileStat> lstat_file(const std::filesystem::path& p);

}  // namespace kivo::platform

// Files we own are never seen half-written: the bytes go to a temporary file beside the
// target, which is flushed to the disk and renamed over the target; then the folder is flushed.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kivo {

struct AtomicWriteOptions {
  // The temporary file's name (in the target's folder); empty: the target's name + ".tmp-" +
  // a unique number.
  std::filesystem::path temp_path;
  mode_t mode = 0644;
};

// On failure the temporary file is removed and the target is left as it was, except when only
// the flush of the folder after the rename failed: the new file is then in place, but its name
// may not survive a crash.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         const AtomicWriteOptions& options = {});
// The same for the file `name` in the open folder `dir` (an O_PATH descriptor will do); the
// temporary file is made in that folder, under temp_path's last name when one is given.
// `may_replace`, when given, is asked before a name there is removed or replaced (a temporary
// file's a crash left, then the target's): its error ends the write, the target as it was.
Status write_file_atomic_at(int dir, const std::string& name, std::string_view bytes,
                            const AtomicWriteOptions& options = {},
                            const std::function<Status(const std::string& name)>& may_replace = {});

// Whether `name` is a temporary file name write_file_atomic gives a target named `target`
// when no temp_path is given: the target's name, ".tmp-", the writer's process id, "-" and a
// number.
bool is_atomic_temp_name(std::string_view name, std::string_view target);

}  // namespace kivo

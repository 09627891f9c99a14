// A hold on a lock file that other processes see, also those of other computers writing to the
// same network share (flock, which NFS and SMB mounts pass on to the server). The kernel lets go
// of it when the process ends, however it ends; the file itself may stay behind.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "platform/fd.h"

namespace kivo::platform {

class LockFile {
 public:
  LockFile() = default;
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile() { release(); }

  // Removes the file while still holding it, then lets go: whoever opened it meanwhile finds
  // it gone and makes a new one. Without a lock (a filesystem that takes none) the file stays,
  // and so does whatever took the name meanwhile.
  void release();
  // Whether the filesystem took the lock; without it the hold keeps nobody out.
  bool locked() const { return locked_; }

 private:
  friend Result<std::optional<LockFile>> take_lock_file_at(Fd, std::string,
                                                           std::optional<std::string_view>,
                                                           const std::function<Status(int)>&);
  Fd folder_{-1};  // the folder that holds the file, which is removed by its name there
  std::string name_;
  int fd_ = -1;
  bool locked_ = false;
};

// Creates the file `name` in the open folder `folder` when it is missing (a link of that name is
// not followed) and takes its lock without waiting, then writes `text` into it in place of what
// it held (none: it keeps what it holds) and puts it on the disk. Nothing when another hold has
// it. A filesystem that refuses locks gives a hold that is not locked(). Fails when the file
// cannot be opened or created.
// `opened`, when given, is asked about the open file before it is locked or written; its error
// ends the call.
Result<std::optional<LockFile>> take_lock_file_at(Fd folder, std::string name,
                                                  std::optional<std::string_view> text,
                                                  const std::function<Status(int fd)>& opened = {});

// Whether a hold has the lock file now, in this process or another. A missing file, and one
// whose lock the filesystem cannot tell, is not held.
bool lock_file_held(const std::filesystem::path& path);

}  // namespace kivo::platform

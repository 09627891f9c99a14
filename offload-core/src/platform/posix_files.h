// The real file system's pieces that its views share (platform code only).
#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/beneath.h"
#include "platform/fd.h"
#include "platform/file_system.h"

namespace kivo::platform {

FileState state_from(const struct stat& st);

// PosixCalls with the system's own calls where none is given.
PosixCalls with_defaults(PosixCalls calls);

std::unique_ptr<WritableFile> posix_writable(Fd fd);

// How a regular file is reached for reading: `look` stats what the name holds now, `open` opens
// it with the flags given.
struct RegularOpener {
  std::function<Status(struct stat&)> look;
  std::function<Result<Fd>(int flags)> open;
};
Result<std::unique_ptr<SequentialFile>> posix_open_read(const RegularOpener& at,
                                                        const PosixCalls& calls);
Result<std::unique_ptr<UnbufferedFile>> posix_open_unbuffered(const RegularOpener& at,
                                                              const PosixCalls& calls);

}  // namespace kivo::platform

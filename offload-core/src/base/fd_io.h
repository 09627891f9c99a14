// Whole writes to a file descriptor, and the flushes that put what was written on the disk.
#pragma once

#include <functional>
#include <string_view>

#include "base/error.h"

namespace kivo {

// Writes every byte, repeating partial writes and retrying EINTR; a write that accepts no
// bytes fails with "failed to write whole buffer".
Status write_all(int fd, std::string_view bytes);

// What a flush puts on the disk: the file's bytes and every attribute (fsync), or its bytes and
// what reading them back needs (fdatasync).
enum class SyncKind { kAll, kData };

// Every flush of the program's files and folders, retrying EINTR. A folder's flush needs a
// descriptor opened for reading (an O_PATH one is refused with EBADF).
Status sync_fd(int fd, SyncKind kind = SyncKind::kAll);

#ifdef KIVO_TEST_HOOKS
// Asked before each flush of sync_fd, on the flushing thread: an errno fails the flush with it,
// the disk untouched; 0 lets it go on. Empty: none. Set it while nothing flushes.
using SyncHook = std::function<int(int fd, SyncKind kind)>;
void set_sync_hook(SyncHook hook);
#endif

}  // namespace kivo

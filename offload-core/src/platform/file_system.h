// The engine's file access, behind one seam (tests inject faults through it).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/error.h"

namespace kivo::platform {

// A file being written: whole writes, then a flush to the disk.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes every byte, repeating partial writes and retrying EINTR; a write that accepts no
  // bytes fails with "failed to write whole buffer".
  virtual Status append(const std::byte* data, std::size_t len) = 0;
  virtual Status sync() = 0;  // fsync
};

// An ordinary cached, sequential read.
class SequentialFile {
 public:
  virtual ~SequentialFile() = default;
  // Reads at most len bytes; 0 means end of file.
  virtual Result<std::size_t> read(std::byte* buf, std::size_t len) = 0;
};

// A read that bypasses the page cache where the filesystem allows it (O_DIRECT). Buffers
// passed to read() must be aligned to kDirectAlign and len a multiple of it.
class UnbufferedFile {
 public:
  virtual ~UnbufferedFile() = default;
  virtual std::uint64_t size() const = 0;  // size when opened
  virtual Result<std::size_t> read(std::byte* buf, std::size_t len) = 0;
  // False when the filesystem refused O_DIRECT and the read fell back to the page cache
  // (after fdatasync + POSIX_FADV_DONTNEED): the bytes may then have come from memory.
  virtual bool cache_bypassed() const = 0;
};

inline constexpr std::size_t kDirectAlign = 4096;

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // O_CREAT|O_EXCL: fails when a file of that name exists.
  virtual Result<std::unique_ptr<WritableFile>> create_new(const std::filesystem::path& p) = 0;
  virtual Result<std::unique_ptr<SequentialFile>> open_read(const std::filesystem::path& p) = 0;
  virtual Result<std::unique_ptr<UnbufferedFile>> open_unbuffered(
      const std::filesystem::path& p) = 0;
};

// The system calls the real file system makes that tests may want to refuse.
struct PosixCalls {
  int (*open)(const char* path, int flags, mode_t mode) = nullptr;  // nullptr: ::open
  ssize_t (*read)(int fd, void* buf, std::size_t len) = nullptr;    // nullptr: ::read
};

std::shared_ptr<FileSystem> posix_file_system(PosixCalls calls = {});
// The process's real file system (one shared instance).
const std::shared_ptr<FileSystem>& default_file_system();

// fsync of a folder, so a create or rename inside it survives a crash.
Status sync_dir(const std::filesystem::path& dir);

}  // namespace kivo::platform

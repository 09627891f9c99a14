// The one error type: a kind and an operator text, returned as a value.
#pragma once

#include <any>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace kivo {

enum class ErrorKind {
  kInterrupted,    // a stop asked by the operator
  kInvalidInput,   // a refusal before anything is written
  kUnexpectedEof,  // a short read
  kOther,
  kSystem,  // text is the system's message + " (os error N)"
};

// What stood in the way of a change or a lookup below a destination folder. card/obstacles.h
// says it to the operator.
enum class ObstacleKind {
  kLink,              // a symbolic link
  kMountPoint,        // another drive or folder mounted there
  kKernelFileSystem,  // one of the kernel's own file systems mounted there (fs_name)
  kFolder,            // a folder where a file goes
  kNotPlainFile,      // a device, a pipe or a socket
  kOtherNames,        // a file with hard links
  kUnreachable,       // a link or a mount point met, gone again when looked for
  kLeadsOutside,      // a ".." name
  kMovedAway,         // a folder files were filed in, no longer at its path
};

struct Obstacle {
  ObstacleKind kind = ObstacleKind::kLink;
  std::filesystem::path path;  // what stood in the way
  std::string fs_name;         // of kKernelFileSystem
};

struct Error {
  ErrorKind kind = ErrorKind::kOther;
  std::string text;
  int os_code = 0;                   // errno for kSystem, else 0
  std::any payload;                  // extra data a caller may look for (e.g. the engine's Stopped)
  std::optional<Obstacle> obstacle;  // set where something stood in the way; text is then the
                                     // system's own until card/ words it

  static Error make(ErrorKind kind, std::string text) {
    Error e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
  }
  static Error interrupted(std::string text) {
    return make(ErrorKind::kInterrupted, std::move(text));
  }
  static Error invalid_input(std::string text) {
    return make(ErrorKind::kInvalidInput, std::move(text));
  }
  static Error unexpected_eof(std::string text) {
    return make(ErrorKind::kUnexpectedEof, std::move(text));
  }
  static Error other(std::string text) { return make(ErrorKind::kOther, std::move(text)); }
  // From an errno value: "<strerror> (os error N)".
  static Error system(int code);
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace kivo

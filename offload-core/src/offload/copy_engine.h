// Copies one source file to several destination files at once and proves every copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/hash.h"
#include "base/run_switches.h"
#include "base/worker.h"
#include "platform/device_cache.h"
#include "platform/file_system.h"
#include "verify/read_back.h"

namespace kivo::offload {

inline constexpr std::size_t kChunkSize = 8 * 1024 * 1024;
inline constexpr std::size_t kQueueDepth = 4;

// Why a copy did not verify. Callers decide on it; the text beside it is only shown.
enum class CopyFailure {
  kNone,
  kOpen,           // the copy could not be created
  kWrite,          // a write or the final flush failed, or the writer ended
  kFull,           // no space or no free inode (ENOSPC), or a quota (EDQUOT)
  kTooLong,        // the copy's path or a name in it is longer than the drive takes
  kStalled,        // nothing moved for the stall time-out
  kStopped,        // the writer was told to stop
  kShortRead,      // the read-back found fewer bytes than were written
  kReadBack,       // the read-back failed
  kMismatch,       // the read-back hash differs from the source's
  kSourceChanged,  // the source changed while it was copied
  kNotBeneath,     // a link or a mount point below the destination folder stood in the way
  kOriginal,       // the file read back was the source itself, not a copy
  // Set by the offload routine after the engine:
  kRename,        // the verified copy could not be given its name
  kCaseClash,     // its name is held by the copy of a card file named the same but for case
  kNameTaken,     // a file holds the name the copy takes until it verifies
  kNotRecorded,   // its folder could not be flushed or its journal line written
  kDisconnected,  // the destination's drive went away
};

// Why a copy or a folder for it could not be created, from the system's error code.
CopyFailure creation_failure(int os_code);

struct CopyOutcome {
  std::filesystem::path path;        // as the caller passed it
  std::optional<std::string> error;  // none exactly when the copy verified
  // What stood in the way, for kNotBeneath: `error` is then the system's text, and card/ words it.
  std::optional<Obstacle> obstacle;
  CopyFailure failure = CopyFailure::kNone;
  bool verified = false;
  // The read-back may have come from memory: the filesystem refused O_DIRECT, or the drive's
  // medium could not be reached past a cache (ReadBackMedium).
  bool read_back_cached = false;
};

// The text of a destination whose copy was made while the source changed under it.
inline constexpr const char* kSourceChangedText = "the source changed while it was being copied";

struct CopyResult {
  std::filesystem::path source;
  Hash128 hash;                       // XXH3-128 of every byte read from the source
  std::uint64_t bytes = 0;            // bytes read from the source
  std::vector<CopyOutcome> outcomes;  // one per destination, in the order given
  std::uint8_t verified_class = 0;    // 0, 1, or 2 for two or more verified
  // The source as it was opened, and whether it was still so after the last chunk (by its open
  // descriptor and by its name) with every byte of that size read. A source that changed is
  // verified nowhere: its copies hold no one state of it.
  platform::FileState source_state;
  bool source_changed = false;
};

// What a destination's copies are read back from: with `device`, the medium once that device's
// cache is dropped, before each read-back; with `may_be_memory`, possibly memory whatever the
// read does (a FUSE view or a share, or a device this process may not open).
struct ReadBackMedium {
  std::shared_ptr<platform::DeviceCache> device;
  bool may_be_memory = false;
};

// Payload of the "offload stopped" error: destinations whose writer or read-back had stopped
// responding or had not answered when the stop came (0-based, ascending).
struct Stopped {
  std::vector<std::size_t> hung;
};

// What the engine runs on: the file system it is given (below the destinations, the run's view
// of them; there is no default) and the stall time-out, which tests shorten.
struct EngineEnv {
  explicit EngineEnv(std::shared_ptr<platform::FileSystem> files,
                     std::chrono::nanoseconds stall = std::chrono::seconds(stall_timeout_secs()))
      : fs(std::move(files)), stall_timeout(stall) {}
  std::shared_ptr<platform::FileSystem> fs;
  std::chrono::nanoseconds stall_timeout;
};

// The copy engine of one run: a writer thread and a read-back thread per destination, started
// with its first file and kept until the engine goes, so a card of many small files does not
// pay for threads per file. A thread that stopped responding is let go, never waited for; the
// next file there gets a fresh one.
class CopyEngine {
 public:
  explicit CopyEngine(EngineEnv env) : env_(std::move(env)) {}

  // Copies the source to every destination at once and reads each copy back; see
  // copy_file_to_all. `slots[i]` names the threads of destinations[i] (its place in the run's
  // list of destinations; distinct); none given: the places in `destinations`.
  Result<CopyResult> copy(const std::filesystem::path& source,
                          const std::vector<std::filesystem::path>& destinations,
                          const EngineProgress& progress, const StopFlag& stop,
                          const PauseFlag& pause, const std::vector<std::size_t>& slots = {});

  // Reads a file on slot's destination back on that destination's read-back thread; one that is
  // `original` itself is no copy of it (read_back_watched).
  verify::ReadBackOutcome read_back(std::size_t slot, const std::filesystem::path& path,
                                    const StopFlag& stop, const PauseFlag& pause, Phase phase,
                                    const EngineProgress& progress,
                                    const platform::FileState* original = nullptr);

  const EngineEnv& env() const { return env_; }

  // How the copies on slot's destination are read back, from the next read-back on.
  void read_back_from(std::size_t slot, ReadBackMedium medium);

  struct Threads {
    Worker writer, reader;
    ReadBackMedium medium;
  };

  // Whether the file system of the sources on `device` keeps inode numbers and change times:
  // asked once per device, not once per file.
  struct IdentityKept {
    std::optional<std::uint64_t> device;
    bool kept = false;
  };

 private:
  Threads& threads(std::size_t slot);

  EngineEnv env_;
  std::vector<Threads> slots_;
  IdentityKept identity_kept_;
};

// Errors: "no destinations given" (invalid input); the source's own open or read error;
// "offload stopped" (interrupted, with Stopped). Every other failure is a destination's.
// Starts its threads for this one copy.
Result<CopyResult> copy_file_to_all(const std::filesystem::path& source,
                                    const std::vector<std::filesystem::path>& destinations,
                                    const EngineProgress& progress, const StopFlag& stop,
                                    const PauseFlag& pause, const EngineEnv& env);

// The hung list of a Stopped error, else empty.
std::vector<std::size_t> hung_in_error(const Error& error);

}  // namespace kivo::offload

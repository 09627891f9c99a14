// A file system that fails on request, for engine tests: an I/O error or a full disk at byte N,
// a write, flush or read that blocks until released, a flipped byte on read-back; a rename,
// folder, removal, folder flush, line append or whole-file write that fails or hangs from its
// k-th call on; hooks that let a test act at a known point of a copy (change the source,
// pull a drive); and file states and file system types of another kind of drive.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace kivo::testing {

// A door that blocked calls wait behind; shared so abandoned threads never touch freed memory.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  void wait();
  void release();
};

// Made with make_shared: its views below held folders (beneath) share its faults and hooks.
class FaultFs final : public platform::FileSystem, public std::enable_shared_from_this<FaultFs> {
 public:
  explicit FaultFs(std::shared_ptr<platform::FileSystem> base = platform::default_file_system());
  ~FaultFs() override;  // releases every blocked call

  // Writes to `p` fail with errno `err` once `offset` bytes were written.
  void fail_write_at(const std::filesystem::path& p, std::uint64_t offset, int err);
  // Writes to `p` block (before writing) once `offset` bytes were written, until release().
  void block_write_at(const std::filesystem::path& p, std::uint64_t offset);
  void block_sync(const std::filesystem::path& p);
  // The read-back of `p` sees the byte at `offset` flipped.
  void flip_on_read_back(const std::filesystem::path& p, std::uint64_t offset);
  // Read-back reads of `p` block until release().
  void block_read_back(const std::filesystem::path& p);
  // Called when a read-back opens a file.
  std::function<void(const std::filesystem::path&)> on_read_back_open;
  // Called on the read thread after each read-back block, with the bytes read so far.
  std::function<void(const std::filesystem::path&, std::uint64_t)> after_read_back_block;
  // Called after each read of a source, with the bytes read from it so far.
  std::function<void(const std::filesystem::path&, std::uint64_t)> after_source_read;
  // Called on the writer's thread after each whole write, with the bytes written so far.
  std::function<void(const std::filesystem::path&, std::uint64_t)> after_write;
  // Called on each state_of answer, which it may change (a card file system that numbers its
  // inodes afresh).
  std::function<void(const std::filesystem::path&, platform::FileState&)> alter_state;
  // file_system_type answers `fs_type` for `root` and every path below it.
  void pretend_type(const std::filesystem::path& root, std::uint32_t fs_type);

  // The file steps besides reads and writes, each named by the path it acts on: a rename's
  // target, a folder made (below: base / rel), the file removed, the folder flushed (or looked
  // up again as a flush does), the file appended to or written whole.
  enum class Op {
    kRename,
    kCreateFolders,
    kMakeFolders,
    kRemove,
    kSyncFolder,
    kAppendLine,
    kWriteAtomic
  };
  // Called on the calling thread before each of those steps.
  std::function<void(Op, const std::filesystem::path&)> before_step;
  // From the `from_call`-th call (counting from 1) of `op` on `p` on, each fails with `err`
  // without touching the disk.
  void fail_call(Op op, const std::filesystem::path& p, int err, int from_call = 1);
  // From the `from_call`-th call of `op` on `p` on, each blocks until release(), then runs.
  void hang_call(Op op, const std::filesystem::path& p, int from_call = 1);
  // Calls made so far of `op` on `p`.
  int calls(Op op, const std::filesystem::path& p) const;

  // Files no step may change, by device and inode (a card's). Every open for writing, whole
  // write, rename over, removal, dating and lock that succeeds on a path that named one of them
  // just before (itself, or a link or mount there) is kept in touched().
  void guard(std::vector<std::pair<std::uint64_t, std::uint64_t>> files);
  std::vector<std::string> touched() const;

  void release();
  // Calls now blocked behind the gate.
  int blocked() const;

  Result<std::unique_ptr<platform::WritableFile>> create_new(
      const std::filesystem::path& p) override;
  Result<std::unique_ptr<platform::SequentialFile>> open_read(
      const std::filesystem::path& p) override;
  Result<std::unique_ptr<platform::UnbufferedFile>> open_unbuffered(
      const std::filesystem::path& p) override;
  Result<platform::FileState> state_of(const std::filesystem::path& p) override;
  Result<bool> exists(const std::filesystem::path& p) override { return base_->exists(p); }
  Result<std::uint32_t> file_system_type(const std::filesystem::path& p) override;
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to,
                bool replace) override;
  Status create_folders(const std::filesystem::path& p) override;
  Result<bool> make_folders_below(const std::filesystem::path& base,
                                  const platform::FolderIdentity& id,
                                  const std::filesystem::path& rel) override;
  Status remove(const std::filesystem::path& p) override;
  Result<bool> remove_second_name(const std::filesystem::path& name,
                                  const std::filesystem::path& other, bool by_bytes) override;
  Status sync_folder(const std::filesystem::path& dir) override;
  Status folder_in_place(const std::filesystem::path& dir) override;
  Status append_line(const std::filesystem::path& file, std::string_view line,
                     const std::function<bool(std::string_view)>& keep_cut_line) override;
  Status write_atomic(const std::filesystem::path& file, std::string_view bytes,
                      const AtomicWriteOptions& options) override;
  Status set_modified(const std::filesystem::path& p, const FileTime& t) override;
  Status may_change(const std::filesystem::path& p) override;
  Result<std::optional<platform::LockFile>> take_lock(
      const std::filesystem::path& p, std::optional<std::string_view> text) override;
  std::shared_ptr<platform::FileSystem> beneath(std::vector<platform::HeldFolder> roots) override;

  struct Rule {
    std::uint64_t fail_at = UINT64_MAX;
    int fail_errno = 0;
    std::uint64_t block_at = UINT64_MAX;
    bool block_sync = false;
    std::uint64_t flip_at = UINT64_MAX;
    bool block_read = false;
  };

 private:
  // A view of `owner` whose files are those of `base`.
  FaultFs(std::shared_ptr<FaultFs> owner, std::shared_ptr<platform::FileSystem> base);
  FaultFs& o() { return owner_ ? *owner_ : *this; }
  const FaultFs& o() const { return owner_ ? *owner_ : *this; }
  Rule rule_for(const std::filesystem::path& p);
  // Counts the call; answers its fault, after waiting at the gate when it hangs.
  Status enter(Op op, const std::filesystem::path& p);
  // Whether the path names a guarded file now; after a step that succeeded on it, `noted`.
  bool names_guarded(const std::filesystem::path& p) const;
  void noted(const char* step, const std::filesystem::path& p);
  struct CallRule {
    int fail_from = 0;  // 0: never
    int fail_errno = 0;
    int hang_from = 0;
    int calls = 0;
  };
  std::shared_ptr<platform::FileSystem> base_;
  std::shared_ptr<FaultFs> owner_;  // a view's; its own state below is unused
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  mutable std::mutex mu_;
  std::map<std::filesystem::path, Rule> rules_;
  std::map<std::pair<Op, std::filesystem::path>, CallRule> calls_;
  std::map<std::filesystem::path, std::uint32_t> types_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> guarded_;
  std::vector<std::string> touched_;
};

}  // namespace kivo::testing

// Drives that forget what was not flushed, for tests of what a power cut leaves: every flush the
// program makes (sync_fd) of a file or folder below the strip's folders is seen, and by the
// strict rule a file keeps the bytes and times of its last fsync or fdatasync, a folder the
// entries of its last fsync. At a cut every change since is dropped: a file's bytes written
// since, a create, a folder made, a rename (the atomic writes), a link or an unlink not flushed
// into its folder. Test-hook builds only; one strip at a time.
#pragma once

#ifdef KIVO_TEST_HOOKS

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace kivo::testing {

class PowerStrip {
 public:
  // Each folder is a drive's whole tree; as it stands now it is on the disk.
  explicit PowerStrip(std::vector<std::filesystem::path> drives);
  ~PowerStrip();  // flushes go to the disk again, unseen
  PowerStrip(const PowerStrip&) = delete;
  PowerStrip& operator=(const PowerStrip&) = delete;

  // The power goes at the n-th flush on the strip from now (counting from 1): that flush and
  // every later one fail with EIO and leave the disk as it was. 0: at no flush.
  void cut_at_flush(std::uint64_t n);
  // Flushes on the strip since the last cut_at_flush or restore, those that failed included.
  std::uint64_t flushes() const;
  // Whether the power went at a flush.
  bool cut() const;
  // The drives wrote back everything, as the kernel does in time: each tree as it stands now is
  // on the disk.
  void written_back();
  // The power goes now, if it did not at a flush, and comes back: each drive's tree is made
  // what its disk kept, and is on the disk.
  void restore();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kivo::testing

#endif  // KIVO_TEST_HOOKS

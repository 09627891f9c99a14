/*
 * Imitates a power cut on a set of folders by keeping in memory what their disks would hold. The
 * constructor records the folders whole and installs a sync hook; a flush then renews the image of
 * the one file or folder flushed, until the chosen flush and those after it fail with EIO.
 * restore() empties the folders and rebuilds them from the images. File contents and folder
 * listings are kept apart, by identity and not by path, so a flushed file whose folder was not
 * flushed does not come back under a new name.
 */
#include "testing/power_cut.h"

#ifdef KIVO_TEST_HOOKS

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <compare>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "base/fd_io.h"

namespace kivo::testing {

namespace fs = std::filesystem;

namespace {

// Which file: a file system may hand a freed inode number to a new file, never with the same
// birth time.
struct Key {
  std::uint64_t dev = 0, ino = 0;
  std::int64_t born_secs = 0;
  std::uint32_t born_nanos = 0;
  friend auto operator<=>(const Key&, const Key&) = default;
};

struct Look {
  Key key;
  mode_t mode = 0;
  struct timespec mtime {};
};

bool look_at(int dir, const char* name, int flags, Look& out) {
  struct statx stx {};
  if (::statx(dir, name, flags | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
    return false;
  }
  out.key.dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
  out.key.ino = stx.stx_ino;
  // Where the file system gives no birth time these fields stay 0, and device and inode alone tell
  // files apart.
  if ((stx.stx_mask & STATX_BTIME) != 0) {
    out.key.born_secs = stx.stx_btime.tv_sec;
    out.key.born_nanos = stx.stx_btime.tv_nsec;
  }
  out.mode = stx.stx_mode;
  out.mtime = {static_cast<time_t>(stx.stx_mtime.tv_sec), static_cast<long>(stx.stx_mtime.tv_nsec)};
  return true;
}

struct FileImage {
  std::string bytes;
  mode_t mode = 0644;
  struct timespec mtime {};
};

struct Entry {
  std::string name;
  Key key;
  mode_t type = 0;     // S_IFMT bits
  std::string target;  // a link's
};

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Appends to `out`, which may hold a part of the file when this answers false.
bool read_all(int fd, std::string& out) {
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

struct PowerStrip::State {
  std::mutex mu;
  std::vector<fs::path> drives;  // canonical
  std::vector<Key> roots;
  std::map<Key, FileImage> files;
  std::map<Key, std::vector<Entry>> folders;
  std::uint64_t flushes = 0, cut_at = 0;
  bool cut = false;

  bool on_strip(const std::string& path) const {
    for (const auto& d : drives) {
      const std::string& r = d.native();
      // The match must end at a whole name: with a drive /t/a, /t/a/x is on it and /t/ab is not.
      if (path.starts_with(r) && (path.size() == r.size() || path[r.size()] == '/')) return true;
    }
    return false;
  }

  // What the open file or folder `fd` holds now is on the disk.
  void keep(int fd) {
    Look look;
    if (!look_at(fd, "", AT_EMPTY_PATH, look)) return;
    if (S_ISDIR(look.mode)) {
      const int dir = ::open(fd_path(fd).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir >= 0) keep_folder(dir, look.key);
    } else if (S_ISREG(look.mode)) {
      // Opened anew through /proc because the flushed descriptor may be write-only; the new one
      // also reads from offset 0 without moving the caller's position.
      const int file = ::open(fd_path(fd).c_str(), O_RDONLY | O_CLOEXEC);
      if (file >= 0) keep_file(file, look);
    }
  }

  // Takes over `fd` and closes it. When the read fails, the earlier image stays as it was.
  void keep_file(int fd, const Look& look) {
    FileImage image;
    image.mode = look.mode & 07777;
    image.mtime = look.mtime;
    if (read_all(fd, image.bytes)) files[look.key] = std::move(image);
    ::close(fd);
  }

  // Takes `dir` (open for reading) and answers its entries.
  std::vector<Entry> keep_folder(int dir, const Key& key) {
    std::vector<Entry> entries;
    // On success the stream owns `dir` and closedir closes it; on failure it is still ours to
    // close.
    DIR* d = ::fdopendir(dir);
    if (d == nullptr) {
      ::close(dir);
      return entries;
    }
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      Look look;
      if (!look_at(::dirfd(d), name.c_str(), 0, look)) continue;
      Entry entry{name, look.key, static_cast<mode_t>(look.mode & S_IFMT), {}};
      if (S_ISLNK(look.mode)) {
        char target[4096];
        const ssize_t n = ::readlinkat(::dirfd(d), name.c_str(), target, sizeof target);
        if (n > 0) entry.target.assign(target, static_cast<std::size_t>(n));
      }
      entries.push_back(std::move(entry));
    }
    ::closedir(d);
    // Records names and identities, not contents: a new file listed here has no image until it is
    // flushed itself or the whole tree is kept.
    folders[key] = entries;
    return entries;
  }

  // The whole tree at `path` is on the disk.
  void keep_tree(const fs::path& path, const Key& key) {
    const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dir < 0) return;
    for (const Entry& e : keep_folder(dir, key)) {
      const fs::path p = path / e.name;
      if (e.type == S_IFDIR) {
        keep_tree(p, e.key);
      } else if (e.type == S_IFREG) {
        Look look;
        const int file = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (file >= 0 && look_at(file, "", AT_EMPTY_PATH, look)) {
          keep_file(file, look);
        } else if (file >= 0) {
          ::close(file);
        }
      }
    }
  }

  void keep_drives() {
    files.clear();
    folders.clear();
    roots.clear();
    for (const auto& d : drives) {
      Look look;
      look_at(AT_FDCWD, d.c_str(), 0, look);
      // Pushed in the order of `drives`, as restore() pairs the two by index.
      roots.push_back(look.key);
      keep_tree(d, look.key);
    }
  }

  // The folder `key` as its disk kept it, written at `path`; `made` holds the first name each
  // file got, for its other names (hard links).
  void write_kept(const Key& key, const fs::path& path, std::map<Key, fs::path>& made, int depth) {
    auto it = folders.find(key);
    if (it == folders.end() || depth > 64) return;  // never flushed: empty
    for (const Entry& e : it->second) {
      const fs::path p = path / e.name;
      if (e.type == S_IFDIR) {
        fs::create_directory(p);
        write_kept(e.key, p, made, depth + 1);
      } else if (e.type == S_IFLNK) {
        std::error_code ec;
        fs::create_symlink(e.target, p, ec);
      } else if (e.type == S_IFREG) {
        // A further name of a file already written becomes a hard link, so the names share one
        // inode again.
        if (auto first = made.find(e.key); first != made.end()) {
          std::error_code ec;
          fs::create_hard_link(first->second, p, ec);
          continue;
        }
        made.emplace(e.key, p);
        auto kept = files.find(e.key);
        // A name that reached the disk without its contents gives an empty file, with the default
        // mode 0644.
        const FileImage image = kept == files.end() ? FileImage{} : kept->second;
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, image.mode);
        if (fd < 0) continue;
        (void)write_all(fd, image.bytes);
        if (kept != files.end()) {
          // Set after the bytes, since writing would change the modification time again. The
          // access time is left alone.
          const struct timespec times[2] = {{0, UTIME_OMIT}, image.mtime};
          ::futimens(fd, times);
        }
        ::close(fd);
      }
    }
  }
};

PowerStrip::PowerStrip(std::vector<fs::path> drives) : state_(std::make_shared<State>()) {
  // The hook compares these with the targets of /proc/self/fd links, which are resolved paths, so
  // a drive given through a symlink would otherwise not match.
  for (auto& d : drives) state_->drives.push_back(fs::canonical(d));
  state_->keep_drives();
  // The hook holds its own share of the state, not a pointer to this object.
  set_sync_hook([state = state_](int fd, SyncKind) -> int {
    char target[4096];
    const ssize_t n = ::readlink(fd_path(fd).c_str(), target, sizeof target - 1);
    if (n <= 0 || !state->on_strip(std::string(target, static_cast<std::size_t>(n)))) return 0;
    std::lock_guard lk(state->mu);
    ++state->flushes;
    // With cut_at 3 the first two flushes are kept and the third fails without being kept, as do
    // later ones until the cut is reset. A cut_at of 0 means no cut.
    if (state->cut || (state->cut_at != 0 && state->flushes >= state->cut_at)) {
      state->cut = true;
      return EIO;
    }
    state->keep(fd);
    return 0;
  });
}

PowerStrip::~PowerStrip() { set_sync_hook({}); }

void PowerStrip::cut_at_flush(std::uint64_t n) {
  std::lock_guard lk(state_->mu);
  // The count starts over, so `n` is measured from this call and not from the start of the test.
  state_->flushes = 0;
  state_->cut_at = n;
  state_->cut = false;
}

std::uint64_t PowerStrip::flushes() const {
  std::lock_guard lk(state_->mu);
  return state_->flushes;
}

bool PowerStrip::cut() const {
  std::lock_guard lk(state_->mu);
  return state_->cut;
}

void PowerStrip::written_back() {
  std::lock_guard lk(state_->mu);
  // Takes what the drives hold now as being on the disk, flushed or not.
  state_->keep_drives();
}

void PowerStrip::restore() {
  std::lock_guard lk(state_->mu);
  for (std::size_t i = 0; i < state_->drives.size(); ++i) {
    const fs::path& d = state_->drives[i];
    for (const auto& e : fs::directory_iterator(d)) fs::remove_all(e.path());
    std::map<Key, fs::path> made;
    state_->write_kept(state_->roots[i], d, made, 0);
  }
  // The rebuilt files have new inodes and so new keys; the images are taken again to match them.
  state_->keep_drives();
  state_->flushes = 0;
  state_->cut_at = 0;
  state_->cut = false;
}

}  // namespace kivo::testing

#endif  // KIVO_TEST_HOOKS

// The real file system. Every call is made on a Place: the folder that holds a name, and the name
// there. Below a held folder (a view from beneath()) that is the folder's own handle, held from
// the time the view first reached it, and every name is reached under open_below's rules; any
// other path is AT_FDCWD and the whole path, with no rules.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "base/atomic_file.h"
#include "platform/append_line.h"
#include "platform/file_ops.h"
#include "platform/folder_cache.h"
#include "platform/posix_files.h"

namespace kivo::platform {

namespace fs = std::filesystem;

namespace {

// Whole components, so "/media/u/CARD2" is not below "/media/u/CARD": the rest of `p` after
// the root.
std::optional<std::string_view> below(const fs::path& root, std::string_view p) {
  const std::string& r = root.native();
  if (!p.starts_with(r) || (p.size() > r.size() && p[r.size()] != '/' && r != "/")) {
    return std::nullopt;
  }
  return p.substr(r.size());
}

struct Root {
  Root(HeldFolder h, Openat2Call openat2) : held(std::move(h)), folders(held, openat2) {
    struct statfs sf {};
    renumbers = ::fstatfs(held.fd->get(), &sf) != 0 ||
                !keeps_file_identity(static_cast<std::uint32_t>(sf.f_type));
  }
  HeldFolder held;
  FolderCache folders;
  // The folders copies were renamed into or read back in, as they were then: each flush of one,
  // and each look at it again, checks it is still at its path. `mixed`: copies went into two
  // folders met at one path, and some of them are no longer where they were filed.
  struct Filed {
    FolderIdentity id;
    bool mixed = false;
    // Where inode numbers are built afresh when an inode is read back into memory (FAT, exFAT,
    // FUSE), the folder's handle, kept so it stays the number it was: up to kPinned of them.
    std::shared_ptr<const Fd> pin;
  };
  std::mutex mu;
  std::map<std::string, Filed, std::less<>> filed;  // guarded by mu
  bool renumbers = false;
  std::size_t pinned = 0;  // guarded by mu
  // The line files this view appended to: the first append flushes the file's name into its
  // folder, also of a file an earlier run made.
  std::set<std::string, std::less<>> appended;  // guarded by mu

  // The run removed or renamed the folder `rel`: what it held is let go of.
  void forget(std::string_view rel) {
    folders.forget(rel);
    std::lock_guard lk(mu);
    // It and the folders below it sort from it on, among others ("rel-2" before "rel/a").
    for (auto it = filed.lower_bound(rel); it != filed.end() && it->first.starts_with(rel);) {
      if (it->first != rel && !lies_below_text(rel, it->first)) {
        ++it;
        continue;
      }
      if (it->second.pin) --pinned;
      it = filed.erase(it);
    }
    std::erase_if(appended, [&](std::string_view f) { return lies_below_text(rel, f); });
  }
};

// A name the calls act on. Below a root: the handle of its folder (`folder` its names there) and
// its last name ("" for the root itself). Elsewhere: AT_FDCWD and the whole path.
struct Place {
  Root* root = nullptr;
  HeldBelow dir;
  std::string folder;
  std::string name;
  int fd() const { return root != nullptr ? dir.fd->get() : AT_FDCWD; }
  const char* c_name() const { return name.c_str(); }
  const HeldFolder* held() const { return root != nullptr ? &root->held : nullptr; }
  const Beneath& b() const { return root->folders.beneath(); }
};

// A path below a root, before its folder is reached.
struct At {
  Root* root = nullptr;
  std::string rel;
  std::size_t slash = std::string::npos;  // the last one in rel
  std::optional<Error> refused;           // a ".." in the path: nothing is reached through it
  std::string_view folder() const {
    return slash == std::string::npos ? std::string_view() : std::string_view(rel).substr(0, slash);
  }
  std::string_view name() const {
    return slash == std::string::npos ? std::string_view(rel)
                                      : std::string_view(rel).substr(slash + 1);
  }
  const Beneath& b() const { return root->folders.beneath(); }
};

class PosixFileSystem final : public FileSystem {
 public:
  PosixFileSystem(PosixCalls calls, std::vector<HeldFolder> roots) : calls_(with_defaults(calls)) {
    for (auto& r : roots) roots_.emplace_back(std::move(r), calls_.openat2);
  }

  Result<std::unique_ptr<WritableFile>> create_new(const fs::path& p) override {
    auto at = place(p);
    if (!at) return fail(std::move(at.error()));
    auto fd = open_in(*at, at->name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (!fd) return fail(std::move(fd.error()));
    return posix_writable(std::move(*fd));
  }

  Result<std::unique_ptr<SequentialFile>> open_read(const fs::path& p) override {
    auto at = place(p);
    if (!at) return fail(std::move(at.error()));
    return posix_open_read(opener(*at), calls_);
  }

  Result<std::unique_ptr<UnbufferedFile>> open_unbuffered(const fs::path& p) override {
    auto at = place(p);
    if (!at) return fail(std::move(at.error()));
    auto file = posix_open_unbuffered(opener(*at), calls_);
    // A copy read back counts as one filed in that folder, also an earlier run's.
    if (file && at->root != nullptr) note_filed(*at->root, at->folder, at->dir);
    return file;
  }

  Result<FileState> state_of(const fs::path& p) override {
    auto at = place(p);
    if (!at) return fail(std::move(at.error()));
    struct stat st {};
    if (auto s = look_in(*at, at->name, st); !s) return fail(std::move(s.error()));
    return state_from(st);
  }

  Result<bool> exists(const fs::path& p) override {
    auto at = place(p);
    if (!at) {
      const int err = at.error().os_code;
      if (err == ENOENT || err == ENOTDIR) return false;
      return fail(std::move(at.error()));
    }
    struct stat st {};
    const int flags = at->name.empty() ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
    if (::fstatat(at->fd(), at->c_name(), &st, flags) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(Error::system(errno));
  }

  Result<std::uint32_t> file_system_type(const fs::path& p) override {
    auto at = place(p);
    if (!at) return fail(std::move(at.error()));
    auto fd = open_in(*at, at->name, O_PATH);
    if (!fd) return fail(std::move(fd.error()));
    struct statfs sf {};
    if (::fstatfs(fd->get(), &sf) != 0) return fail(Error::system(errno));
    return static_cast<std::uint32_t>(sf.f_type);
  }

  Status rename(const fs::path& from, const fs::path& to, bool replace) override {
    auto a = locate(from);
    auto b = locate(to);
    if (a.has_value() != b.has_value() || (a && a->root != b->root)) {
      return fail(Error::system(EXDEV));
    }
    auto f = place(from, a);
    if (!f) return fail(std::move(f.error()));
    // A copy is filed in the folder it was written in: one handle for both names.
    Place t;
    if (!a) {
      t.name = to.native();
    } else if (a->folder() == b->folder()) {
      t = *f;
      t.name = std::string(b->name());
    } else if (auto other = place(to, b)) {
      t = std::move(*other);
    } else {
      return fail(std::move(other.error()));
    }
    if (f->name.empty() || t.name.empty()) return fail(Error::system(EINVAL));
    // Below a root, only what the run may change is replaced.
    Status s = replace && a ? may_change_at(t.held(), t.fd(), t.c_name(), to) : Status{};
    if (s) {
      s = replace ? rename_replacing_at(f->fd(), f->c_name(), t.fd(), t.c_name())
                  : rename_no_replace_at(f->fd(), f->c_name(), t.fd(), t.c_name(),
                                         NoLinks::kCheckThenRename, calls_.rename);
    }
    if (!s || !a) return s;
    // Either name may have been a folder the view held.
    a->root->forget(a->rel);
    a->root->forget(b->rel);
    note_filed(*a->root, t.folder, t.dir);
    return s;
  }

  Status create_folders(const fs::path& p) override {
    auto at = locate(p);
    if (!at) {
      std::error_code ec;
      std::filesystem::create_directories(p, ec);
      if (ec) return fail(Error::system(ec.value()));
      return {};
    }
    if (at->refused) return fail(*at->refused);
    auto made = at->root->folders.make(at->rel);
    if (!made) return fail(std::move(made.error()));
    return {};
  }

  Result<bool> make_folders_below(const fs::path& base, const FolderIdentity& id,
                                  const fs::path& rel) override {
    auto at = locate(base);
    if (!at) {
      // Made as below a held folder: from the base's handle, none of it anywhere else.
      auto held = hold_folder(base);
      if (!held) {
        const int err = held.error().os_code;
        if (err == ENOENT || err == ENOTDIR) return false;
        return fail(std::move(held.error()));
      }
      return beneath({std::move(*held)})->make_folders_below(base, id, rel);
    }
    if (at->refused) return fail(*at->refused);
    auto dir = at->root->folders.folder(at->rel);
    if (!dir) {
      const int err = dir.error().os_code;
      if (err == ENOENT || err == ENOTDIR) return false;
      return fail(std::move(dir.error()));
    }
    // The card folder prepared, as the view holds it. (A drive pulled leaves its mount point, so
    // another folder, at the path: the caller's own look by path tells that.)
    if (dir->id != id) return false;
    auto names = clean_names(rel.native());
    if (!names) return fail(open_beneath(at->b(), fs::path(at->rel) / rel, O_PATH).error());
    auto made = at->root->folders.make(joined_names(at->rel, *names));
    if (!made) return fail(std::move(made.error()));
    return true;
  }

  Status remove(const fs::path& p) override {
    auto at = place(p);
    if (!at) {
      if (at.error().os_code == ENOENT) return {};
      return fail(std::move(at.error()));
    }
    if (at->name.empty()) return fail(Error::system(EINVAL));  // the root itself is no entry
    if (at->root != nullptr) {
      if (auto s = may_change_at(at->held(), at->fd(), at->c_name(), p, true); !s) return s;
    }
    if (::unlinkat(at->fd(), at->c_name(), 0) == 0) return {};
    int err = errno;
    if (err == EISDIR && ::unlinkat(at->fd(), at->c_name(), AT_REMOVEDIR) == 0) {
      if (at->root != nullptr) at->root->forget(joined_names(at->folder, at->name));
      return {};
    }
    if (err == EISDIR) err = errno;
    if (err == ENOENT) return {};
    return fail(Error::system(err));
  }

  Result<bool> remove_second_name(const fs::path& name, const fs::path& other,
                                  bool by_bytes) override {
    auto a = locate(name);
    auto b = locate(other);
    if (a.has_value() != b.has_value() || (a && a->root != b->root) ||
        (a ? a->folder() != b->folder() : name.parent_path() != other.parent_path())) {
      return fail(Error::system(EXDEV));
    }
    auto at = place(name, a);
    if (!at) return fail(std::move(at.error()));
    const std::string second = a ? std::string(b->name()) : other.native();
    if (at->name.empty() || second.empty()) return fail(Error::system(EINVAL));
    // Neither name may be a link or a mount point, and neither is opened unless a plain file.
    Fd fds[2] = {Fd(-1), Fd(-1)};
    const std::string* names[2] = {&at->name, &second};
    for (int i = 0; i < 2; ++i) {
      struct stat st {};
      if (auto s = look_in(*at, *names[i], st, false); !s) return fail(std::move(s.error()));
      if (!S_ISREG(st.st_mode)) return false;
      auto fd = open_in(*at, *names[i], O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
      if (!fd) return fail(std::move(fd.error()));
      fds[i] = std::move(*fd);
    }
    auto one = two_names_of_one_file(fds[0].get(), fds[1].get(), by_bytes);
    if (!one || !*one) return one;
    if (::unlinkat(at->fd(), at->c_name(), 0) != 0) return fail(Error::system(errno));
    return true;
  }

  Status sync_folder(const fs::path& dir) override { return look_again(dir, true); }
  Status folder_in_place(const fs::path& dir) override { return look_again(dir, false); }

  Status append_line(const fs::path& file, std::string_view line,
                     const std::function<bool(std::string_view)>& keep_cut_line) override {
    auto at = place(file);
    if (!at) return fail(std::move(at.error()));
    auto fd = open_in(*at, at->name, O_RDWR | O_APPEND | O_CREAT, 0644);
    if (!fd) {
      // A folder at the name is refused by the open itself: said as what stands there.
      if (at->root != nullptr) {
        auto s = may_change_at(at->held(), at->fd(), at->c_name(), file);
        if (!s && met_link_or_mount(s.error())) return s;
      }
      return fail(std::move(fd.error()));
    }
    if (at->root != nullptr) {
      if (auto s = may_change_open(at->held(), fd->get(), file); !s) return s;
    }
    auto made = append_line_to(std::move(*fd), line, keep_cut_line);
    if (!made) return fail(std::move(made.error()));
    // A new file's name is flushed into its folder; below a root also the first time the view
    // appends to a file an earlier run made.
    bool first = false;
    if (at->root != nullptr) {
      std::lock_guard lk(at->root->mu);
      first = !at->root->appended.contains(joined_names(at->folder, at->name));
    }
    if (!*made && !first) return {};
    if (Status s = sync_folder(file.has_parent_path() ? file.parent_path() : "."); !s) return s;
    if (at->root != nullptr) {
      std::lock_guard lk(at->root->mu);
      at->root->appended.emplace(joined_names(at->folder, at->name));
    }
    return {};
  }

  Status write_atomic(const fs::path& file, std::string_view bytes,
                      const AtomicWriteOptions& options) override {
    auto at = place(file);
    if (!at) return fail(std::move(at.error()));
    if (at->root == nullptr) return write_file_atomic(file, bytes, options);
    if (at->name.empty()) return fail(Error::system(EINVAL));
    Status s =
        write_file_atomic_at(at->fd(), at->name, bytes, options, [&](const std::string& name) {
          return may_change_at(at->held(), at->fd(), name.c_str(), file.parent_path() / name);
        });
    if (!s) return s;
    return at->root->folders.make_durable(at->folder);
  }

  Status set_modified(const fs::path& p, const FileTime& t) override {
    auto at = place(p);
    if (!at) return fail(std::move(at.error()));
    if (at->name.empty()) return fail(Error::system(EINVAL));
    if (at->root != nullptr) {
      if (auto s = may_change_at(at->held(), at->fd(), at->c_name(), p); !s) return s;
    }
    return set_modified_time_at(at->fd(), at->c_name(), t);
  }

  Status may_change(const fs::path& p) override {
    auto at = place(p);
    if (!at) return at.error().os_code == ENOENT ? Status{} : fail(std::move(at.error()));
    return may_change_at(at->held(), at->fd(), at->c_name(), p);
  }

  Result<std::optional<LockFile>> take_lock(const fs::path& p,
                                            std::optional<std::string_view> text) override {
    auto at = place(p);
    if (!at) return fail(std::move(at.error()));
    if (at->name.empty()) return fail(Error::system(EINVAL));
    // Whatever stands at the name is judged before it is opened, and what the open reached (a
    // file mounted there meanwhile) before it is locked or written.
    const HeldFolder* root = at->held();
    if (root != nullptr) {
      if (auto s = may_change_at(root, at->fd(), at->c_name(), p); !s) return fail(s.error());
    }
    // The lock keeps a handle of its own, to remove the file by its name there at the end.
    Fd folder(root != nullptr ? ::fcntl(at->fd(), F_DUPFD_CLOEXEC, 0)
                              : ::open(p.has_parent_path() ? p.parent_path().c_str() : ".",
                                       O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return fail(Error::system(errno));
    std::string name = root != nullptr ? at->name : p.filename().native();
    std::function<Status(int)> opened;
    if (root != nullptr) opened = [&](int fd) { return may_change_open(root, fd, p); };
    auto lock = take_lock_file_at(std::move(folder), std::move(name), text, opened);
    if (lock && *lock && text && root != nullptr) {
      if (Status s = at->root->folders.make_durable(at->folder); !s) {
        return fail(std::move(s.error()));
      }
    }
    return lock;
  }

  std::shared_ptr<FileSystem> beneath(std::vector<HeldFolder> roots) override {
    return std::make_shared<PosixFileSystem>(calls_, std::move(roots));
  }

 private:
  // The deepest root the path lies at or below, and the path's names below it; none for a path
  // below no root.
  std::optional<At> locate(const fs::path& p) {
    if (roots_.empty()) return std::nullopt;
    std::string_view text = p.native();
    std::string single;  // separators doubled in the path taken as one
    if (std::adjacent_find(text.begin(), text.end(),
                           [](char a, char b) { return a == '/' && b == '/'; }) != text.end()) {
      std::unique_copy(text.begin(), text.end(), std::back_inserter(single),
                       [](char a, char b) { return a == '/' && b == '/'; });
      text = single;
    }
    Root* best = nullptr;
    std::string_view rest;
    for (Root& r : roots_) {
      auto under = below(r.held.path, text);
      if (!under) continue;
      if (best != nullptr && r.held.path.native().size() <= best->held.path.native().size()) {
        continue;
      }
      best = &r;
      rest = *under;
    }
    if (best == nullptr) return std::nullopt;
    At at;
    at.root = best;
    if (auto names = clean_names(rest)) {
      at.rel = std::move(*names);
      at.slash = at.rel.rfind('/');
    } else {
      at.refused = open_beneath(at.b(), fs::path(std::string(rest)), O_PATH).error();
    }
    return at;
  }

  // The place of `p`: below a root its folder reached from the root's held folders.
  Result<Place> place(const fs::path& p, const std::optional<At>& at) {
    Place pl;
    if (!at) {
      pl.name = p.native();
      return pl;
    }
    if (at->refused) return fail(*at->refused);
    auto dir = at->root->folders.folder(at->folder());
    if (!dir) return fail(std::move(dir.error()));
    pl.root = at->root;
    pl.dir = std::move(*dir);
    pl.folder = std::string(at->folder());
    pl.name = std::string(at->name());
    return pl;
  }
  Result<Place> place(const fs::path& p) { return place(p, locate(p)); }

  // `name` in the place's folder opened with `flags`: below a root under open_below's rules.
  Result<Fd> open_in(const Place& at, const std::string& name, int flags, mode_t mode = 0) {
    if (at.root != nullptr) return open_below(at.b(), at.fd(), at.folder, name, flags, mode);
    for (;;) {
      const int fd = calls_.open(name.c_str(), flags | O_CLOEXEC, mode);
      if (fd >= 0) return Fd(fd);
      if (errno != EINTR) return fail(Error::system(errno));
    }
  }

  // What `name` in the place's folder is. Below a root never through a link or a mount point;
  // elsewhere following a link unless `follow` is false.
  static Status look_in(const Place& at, const std::string& name, struct stat& st,
                        bool follow = true) {
    if (at.root != nullptr) return look_below(at.b(), at.fd(), at.folder, name, st);
    if (::fstatat(AT_FDCWD, name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(Error::system(errno));
    }
    return {};
  }

  // Used at once, while `at` is there.
  RegularOpener opener(const Place& at) {
    return {[&](struct stat& st) { return look_in(at, at.name, st); },
            [this, &at](int flags) { return open_in(at, at.name, flags); }};
  }

  // Looked up again from the root, every name checked once more: a folder copies were filed in
  // counts only while its path still leads to it. With `sync`, then flushed.
  Status look_again(const fs::path& dir, bool sync) {
    auto at = locate(dir);
    if (!at) {
      Fd fd(::open(dir.c_str(), (sync ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC));
      if (fd.get() < 0) return fail(Error::system(errno));
      return sync ? sync_folder_fd(fd.get()) : Status{};
    }
    if (at->refused) return fail(*at->refused);
    Root& root = *at->root;
    std::optional<Root::Filed> filed;
    {
      std::lock_guard lk(root.mu);
      if (auto it = root.filed.find(at->rel); it != root.filed.end()) filed = it->second;
    }
    auto fd = open_below(at->b(), root.held.fd->get(), {}, at->rel, O_RDONLY | O_DIRECTORY);
    if (!fd) {
      root.folders.forget(at->rel);
      const int err = fd.error().os_code;
      if (filed && (err == ENOENT || err == ENOTDIR)) return fail(moved_away(dir));
      return fail(std::move(fd.error()));
    }
    if (filed) {
      auto now = identity_of(fd->get());
      if (!now) return fail(std::move(now.error()));
      if (filed->mixed || *now != filed->id) {
        root.folders.forget(at->rel);
        return fail(moved_away(dir));
      }
    }
    if (!sync) return {};
    if (Status s = sync_folder_fd(fd->get()); !s) return s;
    return root.folders.make_durable(at->rel);
  }

  static void note_filed(Root& root, std::string_view folder, const HeldBelow& dir) {
    constexpr std::size_t kPinned = 128;
    std::lock_guard lk(root.mu);
    if (auto it = root.filed.find(folder); it == root.filed.end()) {
      Root::Filed f{dir.id, false, nullptr};
      if (root.renumbers && root.pinned < kPinned) {
        f.pin = dir.fd;
        ++root.pinned;
      }
      root.filed.emplace(std::string(folder), std::move(f));
    } else if (it->second.id != dir.id) {
      it->second.mixed = true;
    }
  }

  PosixCalls calls_;
  std::deque<Root> roots_;  // FolderCache points into each
};

}  // namespace

std::shared_ptr<FileSystem> posix_file_system(PosixCalls calls) {
  return std::make_shared<PosixFileSystem>(calls, std::vector<HeldFolder>{});
}

}  // namespace kivo::platform

// The real file system with the paths below held folders reached from their handles.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/atomic_file.h"
#include "platform/append_line.h"
#include "platform/file_ops.h"
#include "platform/posix_files.h"

namespace kivo::platform {

namespace fs = std::filesystem;

namespace {

// Whole components, so "/media/u/CARD2" is not below "/media/u/CARD".
std::optional<fs::path> below(const fs::path& root, const fs::path& p) {
  // Walks both paths side by side. The comparison is of text alone, so ".." and links are not
  // resolved here.
  auto r = root.begin();
  auto i = p.begin();
  for (; r != root.end(); ++r, ++i) {
    if (r->empty()) continue;  // a trailing separator
    while (i != p.end() && i->empty()) ++i;
    if (i == p.end() || *i != *r) return std::nullopt;
  }
  // With root "/media/u/CARD/" and path "/media/u/CARD/DCIM/a.jpg" this leaves "DCIM/a.jpg". The
  // root itself leaves an empty path, which still counts as below, unlike nullopt.
  fs::path rel;
  for (; i != p.end(); ++i) rel /= *i;
  return rel;
}

// Path operations here start with locate: a path under no root goes unchanged to outside_, and one
// under a root is reached from that root's handle. Operations on an entry (rename, remove, write,
// lock) take the handle of its folder and then work on the bare name in it, so the check and the
// change that follows act in the same folder even if the path is redirected in between.
class HeldFileSystem final : public FileSystem {
 public:
  HeldFileSystem(std::shared_ptr<FileSystem> outside, std::vector<HeldFolder> roots,
                 PosixCalls calls)
      : outside_(std::move(outside)), roots_(std::move(roots)), calls_(with_defaults(calls)) {}

  Result<std::unique_ptr<WritableFile>> create_new(const fs::path& p) override {
    auto at = locate(p);
    if (!at) return outside_->create_new(p);
    auto fd = open_beneath(at->b, at->rel, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (!fd) return fail(std::move(fd.error()));
    return posix_writable(std::move(*fd));
  }

  Result<std::unique_ptr<SequentialFile>> open_read(const fs::path& p) override {
    auto at = locate(p);
    if (!at) return outside_->open_read(p);
    return posix_open_read(opener(*at), calls_);
  }

  Result<std::unique_ptr<UnbufferedFile>> open_unbuffered(const fs::path& p) override {
    auto at = locate(p);
    if (!at) return outside_->open_unbuffered(p);
    return posix_open_unbuffered(opener(*at), calls_);
  }

  Result<FileState> state_of(const fs::path& p) override {
    auto at = locate(p);
    if (!at) return outside_->state_of(p);
    // O_PATH needs no permission to read the file and does not open a device or pipe that stands
    // there.
    auto fd = open_beneath(at->b, at->rel, O_PATH);
    if (!fd) return fail(std::move(fd.error()));
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return fail(Error::system(errno));
    return state_from(st);
  }

  Result<std::uint32_t> file_system_type(const fs::path& p) override {
    auto at = locate(p);
    if (!at) return outside_->file_system_type(p);
    auto fd = open_beneath(at->b, at->rel, O_PATH);
    if (!fd) return fail(std::move(fd.error()));
    struct statfs sf {};
    if (::fstatfs(fd->get(), &sf) != 0) return fail(Error::system(errno));
    return static_cast<std::uint32_t>(sf.f_type);
  }

  Status rename(const fs::path& from, const fs::path& to, bool replace) override {
    auto a = locate(from);
    auto b = locate(to);
    if (!a && !b) return outside_->rename(from, to, replace);
    // One path inside and one outside, or two different roots, is refused with the error rename(2)
    // gives across mounts, even where both lie on one filesystem. The roots can be compared by
    // address because both pointers lead into roots_.
    if (!a || !b || a->b.root != b->b.root) return fail(Error::system(EXDEV));
    auto f = entry_beneath(a->b, a->rel);
    if (!f) return fail(std::move(f.error()));
    // A copy is filed in the folder it was written in: that folder is looked up once.
    std::optional<EntryAt> t;
    const fs::path name = b->rel.filename();
    // For "DCIM/a.part" to "DCIM/a.jpg" the parents match and the second lookup is skipped. An
    // empty name, "." or ".." names no entry of that folder, so those go through entry_beneath
    // instead.
    if (a->rel.parent_path() == b->rel.parent_path() && !name.empty() && name != "." &&
        name != "..") {
      // The descriptor -1 stands for the folder already held in `f`; it is swapped for that one
      // below, before any call uses it.
      t = EntryAt{Fd(-1), name.native()};
    } else if (auto other = entry_beneath(b->b, b->rel)) {
      t = std::move(*other);
    } else {
      return fail(std::move(other.error()));
    }
    const int fd = f->folder.get(), td = t->folder.get() < 0 ? fd : t->folder.get();
    // Without replace the kernel itself refuses an existing target, so the target is not judged
    // first. With replace, what stands there would be lost, so may_change_at has to pass before
    // the rename.
    if (!replace) return rename_no_replace_at(fd, f->name.c_str(), td, t->name.c_str());
    if (auto s = may_change_at(b->b.root, td, t->name, to); !s) return s;
    return rename_replacing_at(fd, f->name.c_str(), td, t->name.c_str());
  }

  Status create_folders(const fs::path& p) override {
    auto at = locate(p);
    if (!at) return outside_->create_folders(p);
    // The empty path opens the root itself, and the missing folders are then made downwards from
    // that handle.
    auto root = open_beneath(at->b, {}, O_PATH | O_DIRECTORY);
    if (!root) return fail(std::move(root.error()));
    auto made = make_folders_beneath(at->b, std::move(*root), {}, at->rel);
    if (!made) return fail(std::move(made.error()));
    return {};
  }

  Result<bool> make_folders_below(const fs::path& base, const FolderIdentity& id,
                                  const fs::path& rel) override {
    auto at = locate(base);
    if (!at) return outside_->make_folders_below(base, id, rel);
    auto dir = open_beneath(at->b, at->rel, O_PATH | O_DIRECTORY);
    if (!dir) {
      const int err = dir.error().os_code;
      // The base is gone, or something other than a folder took its place: that is the answer
      // false, while other failures are passed on as errors.
      if (err == ENOENT || err == ENOTDIR) return false;
      return fail(std::move(dir.error()));
    }
    // The folder prepared, still there: a drive pulled and its mount point left shows another.
    struct statx stx {};
    if (::statx(dir->get(), "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID, &stx) != 0) {
      return fail(Error::system(errno));
    }
    // The mount ID is 0 where the kernel does not report one, as in HandlePlace, so that
    // identities taken either way compare alike.
    FolderIdentity now{makedev(stx.stx_dev_major, stx.stx_dev_minor), stx.stx_ino,
                       (stx.stx_mask & STATX_MNT_ID) != 0 ? stx.stx_mnt_id : 0};
    if (now != id) return false;
    // The handle whose identity was just compared is the one handed on, so the folders are made in
    // the folder that was checked, not in whatever the path names by now.
    auto made = make_folders_beneath(at->b, std::move(*dir), at->rel, rel);
    if (!made) return fail(std::move(made.error()));
    return true;
  }

  Status remove(const fs::path& p) override {
    auto at = locate(p);
    if (!at) return outside_->remove(p);
    auto e = entry_beneath(at->b, at->rel);
    if (!e) {
      // A missing folder on the way means the file is missing too, which is no error for a
      // removal.
      if (e.error().os_code == ENOENT) return {};
      return fail(std::move(e.error()));
    }
    if (auto s = may_change_at(at->b.root, e->folder.get(), e->name, p, true); !s) return s;
    if (::unlinkat(e->folder.get(), e->name.c_str(), 0) == 0) return {};
    int err = errno;
    // Linux answers EISDIR when unlinkat meets a folder without AT_REMOVEDIR, so only then is it
    // tried as a folder.
    if (err == EISDIR && ::unlinkat(e->folder.get(), e->name.c_str(), AT_REMOVEDIR) == 0) return {};
    // From here the second attempt's error counts: a folder that still has entries is reported as
    // ENOTEMPTY rather than EISDIR.
    if (err == EISDIR) err = errno;
    if (err == ENOENT) return {};
    return fail(Error::system(err));
  }

  Status sync_folder(const fs::path& dir) override {
    auto at = locate(dir);
    if (!at) return outside_->sync_folder(dir);
    // Opened for reading, since fsync does not work on an O_PATH descriptor.
    auto fd = open_beneath(at->b, at->rel, O_RDONLY | O_DIRECTORY);
    if (!fd) return fail(std::move(fd.error()));
    if (::fsync(fd->get()) != 0 && errno != EINVAL) return fail(Error::system(errno));
    return {};
  }

  Status append_line(const fs::path& file, std::string_view line,
                     const std::function<bool(std::string_view)>& keep_cut_line) override {
    auto at = locate(file);
    if (!at) return outside_->append_line(file, line, keep_cut_line);
    auto fd = open_beneath(at->b, at->rel, O_RDWR | O_APPEND | O_CREAT, 0644);
    if (!fd) {
      // A folder at the name is refused by the open itself: said as what stands there.
      if (auto s = may_change(file); !s && met_link_or_mount(s.error())) return s;
      return fail(std::move(fd.error()));
    }
    // Judged on the open descriptor, before anything is appended, so the verdict is about the very
    // file the line goes into.
    if (auto s = may_change_open(at->b.root, fd->get(), file); !s) return s;
    auto made = append_line_to(std::move(*fd), line, keep_cut_line);
    if (!made) return fail(std::move(made.error()));
    // True means the file is new: its name must reach the disk as well, or a crash could lose the
    // file along with its flushed line.
    if (*made) return sync_folder(file.parent_path());
    return {};
  }

  Status write_atomic(const fs::path& file, std::string_view bytes,
                      const AtomicWriteOptions& options) override {
    auto at = locate(file);
    if (!at) return outside_->write_atomic(file, bytes, options);
    auto e = entry_beneath(at->b, at->rel);
    if (!e) return fail(std::move(e.error()));
    // The check looks in the same folder handle the write goes through. The lambda borrows `at`
    // and `e`, so it must not be kept beyond this call.
    return write_file_atomic_at(
        e->folder.get(), e->name, bytes, options, [&](const std::string& name) {
          return may_change_at(at->b.root, e->folder.get(), name, file.parent_path() / name);
        });
  }

  Status set_modified(const fs::path& p, const FileTime& t) override {
    auto at = locate(p);
    if (!at) return outside_->set_modified(p, t);
    auto e = entry_beneath(at->b, at->rel);
    if (!e) return fail(std::move(e.error()));
    if (auto s = may_change_at(at->b.root, e->folder.get(), e->name, p); !s) return s;
    return set_modified_time_at(e->folder.get(), e->name.c_str(), t);
  }

  Status may_change(const fs::path& p) override {
    auto at = locate(p);
    if (!at) return outside_->may_change(p);
    auto e = entry_beneath(at->b, at->rel);
    // With a folder on the way missing, nothing stands at the name, so it counts as free to
    // change.
    if (!e) return e.error().os_code == ENOENT ? Status{} : fail(std::move(e.error()));
    return may_change_at(at->b.root, e->folder.get(), e->name, p);
  }

  Result<std::optional<LockFile>> take_lock(const fs::path& p,
                                            std::optional<std::string_view> text) override {
    auto at = locate(p);
    if (!at) return outside_->take_lock(p, text);
    auto e = entry_beneath(at->b, at->rel);
    if (!e) return fail(std::move(e.error()));
    // Whatever stands at the name is judged before it is opened, and what the open reached (a
    // file mounted there meanwhile) before it is locked or written.
    if (auto s = may_change_at(at->b.root, e->folder.get(), e->name, p); !s) return fail(s.error());
    const HeldFolder* root = at->b.root;
    // The folder handle and the name are moved away here, so `e` must not be used afterwards; the
    // check above has to come before.
    return take_lock_file_at(std::move(e->folder), std::move(e->name), text,
                             [&](int fd) { return may_change_open(root, fd, p); });
  }

  std::shared_ptr<FileSystem> beneath(std::vector<HeldFolder> roots) override {
    // The outside file system builds the new view, and roots_ is not passed along: the roots given
    // here are the ones it gets.
    return outside_->beneath(std::move(roots));
  }

 private:
  struct At {
    Beneath b;
    fs::path rel;
  };

  // The deepest root the path lies at or below.
  std::optional<At> locate(const fs::path& p) const {
    std::optional<At> best;
    std::size_t depth = 0;
    for (const auto& root : roots_) {
      auto rel = below(root.path, p);
      if (!rel) continue;
      const auto d = static_cast<std::size_t>(std::distance(root.path.begin(), root.path.end()));
      // With roots "/media/u/CARD" (4 components) and "/media/u/CARD/DCIM" (5),
      // "/media/u/CARD/DCIM/a.jpg" goes to the second as "a.jpg", whichever is listed first. At
      // equal depth the earlier root stays.
      if (best && d <= depth) continue;
      // Points into roots_ rather than copying the root, so the result is good only while this
      // object lives.
      best = At{Beneath{&root, calls_.openat2}, std::move(*rel)};
      depth = d;
    }
    return best;
  }

  // The first function looks at what stands at the path without opening it for use, the second
  // opens it with the caller's flags. Both hold their own copy of `at`, whose root pointer still
  // leads into roots_.
  RegularOpener opener(const At& at) const {
    return {[at](struct stat& st) -> Status {
              auto fd = open_beneath(at.b, at.rel, O_PATH);
              if (!fd) return fail(std::move(fd.error()));
              if (::fstat(fd->get(), &st) != 0) return fail(Error::system(errno));
              return {};
            },
            [at](int flags) { return open_beneath(at.b, at.rel, flags); }};
  }

  std::shared_ptr<FileSystem> outside_;
  // Must not grow or be reordered after construction: locate hands out pointers to its elements,
  // and rename compares them.
  std::vector<HeldFolder> roots_;
  PosixCalls calls_;
};

}  // namespace

// `outside` must not be null, as it is called without a test for paths under none of the roots.
std::shared_ptr<FileSystem> held_file_system(std::shared_ptr<FileSystem> outside,
                                             std::vector<HeldFolder> roots, PosixCalls calls) {
  return std::make_shared<HeldFileSystem>(std::move(outside), std::move(roots), calls);
}

}  // namespace kivo::platform

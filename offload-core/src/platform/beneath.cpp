#include "platform/beneath.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <vector>

#include "base/text.h"
#include "platform/fs_kind.h"

namespace kivo::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kResolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV;
// openat2 answers EAGAIN when a rename or mount elsewhere raced the lookup.
constexpr int kTries = 64;

long sys_openat2(int dir, const char* path, void* how, std::size_t size) {
  return ::syscall(SYS_openat2, dir, path, how, size);
}

struct Where {
  std::uint64_t mount_id = 0;
  std::uint64_t device = 0;
  std::uint32_t mode = 0;
  std::uint32_t links = 0;
  bool link = false;
};

// `name` in `dir`, or `dir` itself when `name` is empty; a link is not followed.
Result<Where> where_at(int dir, const char* name) {
  struct statx stx {};
  const int flags = AT_SYMLINK_NOFOLLOW | (*name == '\0' ? AT_EMPTY_PATH : 0);
  if (::statx(dir, name, flags, STATX_TYPE | STATX_NLINK | STATX_MNT_ID, &stx) != 0) {
    return fail(Error::system(errno));
  }
  Where w;
  w.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
  if ((stx.stx_mask & STATX_MNT_ID) != 0) w.mount_id = stx.stx_mnt_id;
  w.mode = stx.stx_mode;
  w.links = stx.stx_nlink;
  w.link = S_ISLNK(stx.stx_mode);
  return w;
}

// A btrfs subvolume has a device number of its own but lies on the same mount.
bool same_mount(const HeldFolder& root, const Where& w) {
  if (root.mount_id != 0 && w.mount_id != 0) return w.mount_id == root.mount_id;
  return w.device == root.device;
}

// The payload of every error that says what stood in the way.
struct InTheWay {};

Error named(int code, std::string text) {
  Error e = Error::system(code);
  e.text = std::move(text);
  e.payload = InTheWay{};
  return e;
}

Error link_at(const fs::path& at) {
  return named(ELOOP, fmt::format("'{}' is a link, and Kivo follows no link inside a destination "
                                  "folder: a copy through it could land on another drive, or on "
                                  "the card itself",
                                  mark_path(at)));
}

// The kernel's own file system mounted at `name` in `dir` (or at `dir` itself), when it is one.
std::optional<std::string> kernel_fs_at(int dir, const char* name) {
  if (*name == '\0') return kernel_pseudo_fs_of(dir);
  Fd fd(::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  return kernel_pseudo_fs_of(fd.get());
}

Error mount_at(const fs::path& at, const std::optional<std::string>& kernel_fs = std::nullopt) {
  if (kernel_fs) {
    return named(EXDEV, fmt::format("'{}' is where the kernel's own file system '{}' is mounted "
                                    "(it shows the system's workings, it is no drive), and Kivo "
                                    "crosses no mount point inside a destination folder",
                                    mark_path(at), *kernel_fs));
  }
  return named(EXDEV, fmt::format("'{}' is where another drive or folder is mounted, and Kivo "
                                  "crosses no mount point inside a destination folder: a copy "
                                  "there could land on another drive, or on the card itself",
                                  mark_path(at)));
}

// What stands where the run would change a file, when it is not a file the run may change.
std::optional<Error> not_to_change(const HeldFolder* root, const Where& w, const fs::path& at,
                                   int dir, const char* name, bool folder_ok) {
  if (w.link) return link_at(at);
  if (root != nullptr && !same_mount(*root, w)) return mount_at(at, kernel_fs_at(dir, name));
  if (S_ISDIR(w.mode)) {
    if (folder_ok) return std::nullopt;
    return named(EISDIR, fmt::format("'{}' is a folder, where Kivo would put a file of its own, "
                                     "and Kivo replaces no folder inside a destination folder",
                                     mark_path(at)));
  }
  if (!S_ISREG(w.mode)) {
    return named(EINVAL, fmt::format("'{}' is no plain file (a device, a pipe or a socket), and "
                                     "Kivo changes nothing of that kind inside a destination "
                                     "folder",
                                     mark_path(at)));
  }
  if (w.links > 1) {
    return named(EMLINK, fmt::format("'{}' is a file with other names (hard links), so writing, "
                                     "replacing or removing it would change a file somewhere "
                                     "else too, perhaps on the card: Kivo changes no such file "
                                     "inside a destination folder",
                                     mark_path(at)));
  }
  return std::nullopt;
}

// Which step of `rel` below the root is the link or mount point a lookup met; looked for again
// from the root, one name at a time.
Error in_the_way(const Beneath& b, const fs::path& rel, int code) {
  Fd cur(::fcntl(b.root->fd->get(), F_DUPFD_CLOEXEC, 0));
  fs::path at = b.root->path;
  for (const auto& part : rel) {
    if (part.empty() || part == ".") continue;
    at /= part;
    if (part == "..") {
      return named(EXDEV, fmt::format("'{}' leads outside the destination folder", mark_path(at)));
    }
    if (cur.get() < 0) break;
    auto w = where_at(cur.get(), part.c_str());
    if (!w) break;
    if (w->link) return link_at(at);
    if (!same_mount(*b.root, *w)) return mount_at(at, kernel_fs_at(cur.get(), part.c_str()));
    cur.reset(::openat(cur.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  // Changed back since: say what was met, of the whole path.
  return named(code, fmt::format("'{}' could not be reached without following a link or crossing a "
                                 "mount point, which Kivo does not do inside a destination folder",
                                 mark_path(b.root->path / rel)));
}

// A path no program could open by its name (PATH_MAX counts the final NUL) is not made here
// either, although from a handle the kernel would take it.
bool too_long(const Beneath& b, const fs::path& rel) {
  return b.root->path.native().size() + 1 + rel.native().size() >= PATH_MAX;
}

// The names of `rel`, "." steps left out; false when one is "..".
bool names_of(const fs::path& rel, std::vector<std::string>& out) {
  for (const auto& part : rel) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return false;
    out.push_back(part.native());
  }
  return true;
}

// Without openat2 (kernels before 5.6): one name at a time, none of them a link, each on the
// root's mount.
Result<Fd> walk_from(const Beneath& b, int start, const fs::path& start_rel,
                     const std::vector<std::string>& names, int flags, mode_t mode) {
  Fd held(-1);
  int cur = start;
  fs::path at = start_rel;
  auto refused = [&](int err, const std::string& name) -> Error {
    if (err == ELOOP || err == ENOTDIR) {
      auto w = where_at(cur, name.c_str());
      if (w && w->link) return link_at(b.root->path / at);
    }
    return Error::system(err);
  };
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    at /= names[i];
    int next = ::openat(cur, names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return fail(refused(errno, names[i]));
    held.reset(next);
    cur = next;
    auto w = where_at(cur, "");
    if (!w) return fail(std::move(w.error()));
    if (!same_mount(*b.root, *w)) return fail(mount_at(b.root->path / at, kernel_fs_at(cur, "")));
  }
  const std::string last = names.empty() ? "." : names.back();
  if (!names.empty()) at /= last;
  int fd = -1;
  while ((fd = ::openat(cur, last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)) < 0 &&
         errno == EINTR) {
  }
  if (fd < 0) return fail(refused(errno, last));
  Fd out(fd);
  auto w = where_at(fd, "");
  if (!w) return fail(std::move(w.error()));
  if (w->link) return fail(link_at(b.root->path / at));  // O_PATH | O_NOFOLLOW opens the link
  if (!same_mount(*b.root, *w)) return fail(mount_at(b.root->path / at, kernel_fs_at(fd, "")));
  return out;
}

Result<Fd> open_from(const Beneath& b, int start, const fs::path& start_rel, const fs::path& rel,
                     int flags, mode_t mode) {
  std::vector<std::string> names;
  if (!names_of(rel, names)) return fail(in_the_way(b, start_rel / rel, EXDEV));
  if (too_long(b, start_rel / rel)) return fail(Error::system(ENAMETOOLONG));
  std::string tail;
  for (const auto& n : names) tail += (tail.empty() ? "" : "/") + n;
  if (tail.empty()) tail = ".";
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
  how.resolve = kResolve;
  const Openat2Call call = b.openat2 != nullptr ? b.openat2 : sys_openat2;
  for (int tries = 0; tries < kTries; ++tries) {
    const long fd = call(start, tail.c_str(), &how, sizeof how);
    if (fd >= 0) return Fd(static_cast<int>(fd));
    const int err = errno;
    if (err == EINTR || err == EAGAIN) continue;
    if (err == ENOSYS) return walk_from(b, start, start_rel, names, flags, mode);
    if (err == ELOOP || err == EXDEV) return fail(in_the_way(b, start_rel / rel, err));
    return fail(Error::system(err));
  }
  return fail(Error::system(EAGAIN));
}

}  // namespace

Result<HeldFolder> hold_folder(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail(Error::system(errno));
  auto w = where_at(fd.get(), "");
  if (!w) return fail(std::move(w.error()));
  HeldFolder held;
  held.path = path.lexically_normal();
  if (!held.path.has_filename() && held.path != held.path.root_path()) {
    held.path = held.path.parent_path();
  }
  held.mount_id = w->mount_id;
  held.device = w->device;
  held.fd = std::make_shared<const Fd>(std::move(fd));
  return held;
}

Result<Fd> open_beneath(const Beneath& b, const fs::path& rel, int flags, mode_t mode) {
  return open_from(b, b.root->fd->get(), {}, rel, flags, mode);
}

Result<EntryAt> entry_beneath(const Beneath& b, const fs::path& rel) {
  std::vector<std::string> names;
  if (!names_of(rel, names)) return fail(in_the_way(b, rel, EXDEV));
  if (names.empty()) return fail(Error::system(EINVAL));  // the root itself is no entry
  if (too_long(b, rel)) return fail(Error::system(ENAMETOOLONG));
  fs::path parent;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) parent /= names[i];
  auto folder = open_beneath(b, parent, O_PATH | O_DIRECTORY);
  if (!folder) return fail(std::move(folder.error()));
  return EntryAt{std::move(*folder), names.back()};
}

Result<Fd> make_folders_beneath(const Beneath& b, Fd from, const fs::path& from_rel,
                                const fs::path& rel) {
  std::vector<std::string> names;
  if (!names_of(rel, names)) return fail(in_the_way(b, from_rel / rel, EXDEV));
  Fd cur = std::move(from);
  fs::path at = from_rel;
  for (const auto& name : names) {
    constexpr int kFolder = O_PATH | O_DIRECTORY;
    auto next = open_from(b, cur.get(), at, name, kFolder, 0);
    if (!next && next.error().os_code == ENOENT) {
      // A link of that name makes mkdirat fail with EEXIST: the open names it.
      if (::mkdirat(cur.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
        return fail(Error::system(errno));
      }
      next = open_from(b, cur.get(), at, name, kFolder, 0);
    }
    if (!next) return fail(std::move(next.error()));
    cur = std::move(*next);
    at /= name;
  }
  return cur;
}

Status may_change_at(const HeldFolder* root, int dir, const std::string& name, const fs::path& at,
                     bool folder_ok) {
  auto w = where_at(dir, name.c_str());
  if (!w) {
    if (w.error().os_code == ENOENT) return {};
    return fail(std::move(w.error()));
  }
  if (auto e = not_to_change(root, *w, at, dir, name.c_str(), folder_ok)) {
    return fail(std::move(*e));
  }
  return {};
}

Status may_change_open(const HeldFolder* root, int fd, const fs::path& at) {
  auto w = where_at(fd, "");
  if (!w) return fail(std::move(w.error()));
  if (auto e = not_to_change(root, *w, at, fd, "", false)) return fail(std::move(*e));
  return {};
}

bool met_link_or_mount(const Error& e) {
  return e.kind == ErrorKind::kSystem &&
         (e.os_code == ELOOP || e.os_code == EXDEV || std::any_cast<InTheWay>(&e.payload));
}

}  // namespace kivo::platform

/*
 * Opens and examines paths below a held folder without following a link or crossing onto another
 * mount, and says which step stood in the way when it refuses. open_beneath cleans the relative
 * path and hands it to open_below, which asks openat2 and falls back to walk_from when the kernel
 * has no such call. After a refusal by openat2, in_the_way walks the path again to find the
 * obstacle. The may_change functions apply the same link and mount rules to a file about to be
 * changed.
 */
#include "platform/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <optional>
#include <vector>

#include "platform/fs_kind.h"

namespace kivo::platform {

namespace fs = std::filesystem;

namespace {

// A lookup that meets a link ends in ELOOP, and one that leaves the folder or its mount ends in
// EXDEV; open_below turns both into an error with an obstacle.
constexpr std::uint64_t kResolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV;
// openat2 answers EAGAIN when a rename or mount elsewhere raced the lookup.
constexpr int kTries = 64;

long sys_openat2(int dir, const char* path, void* how, std::size_t size) {
  return ::syscall(SYS_openat2, dir, path, how, size);
}

using Where = EntryInfo;

// `name` in `dir`, or `dir` itself when `name` is empty; a link is not followed.
Result<Where> where_at(int dir, const char* name) {
  const int flags = AT_SYMLINK_NOFOLLOW | (*name == '\0' ? AT_EMPTY_PATH : 0);
  return entry_info(dir, name, flags, STATX_TYPE | STATX_INO | STATX_NLINK | STATX_MNT_ID);
}

// A btrfs subvolume has a device number of its own but lies on the same mount.
bool same_mount(const HeldFolder& root, const Where& w) {
  const FileIdentity& r = root.identity;
  // A mount id of 0 counts as unknown on either side; only then do the device numbers decide.
  if (r.mount_id != 0 && w.identity.mount_id != 0) return w.identity.mount_id == r.mount_id;
  return w.identity.device == r.device;
}

// The system's error for `code`, with what stood in the way.
Error met(int code, ObstacleKind kind, const fs::path& at, std::string fs_name = {}) {
  Error e = Error::system(code);
  e.obstacle = Obstacle{kind, at, std::move(fs_name)};
  return e;
}

Error link_at(const fs::path& at) { return met(ELOOP, ObstacleKind::kLink, at); }

// The kernel's own file system mounted at `name` in `dir` (or at `dir` itself), when it is one.
std::optional<std::string> kernel_fs_at(int dir, const char* name) {
  if (*name == '\0') return kernel_pseudo_fs_of(dir);
  // O_PATH gets a handle without opening the object for reading. If the name has gone meanwhile,
  // the obstacle is reported as an ordinary mount point.
  Fd fd(::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  return kernel_pseudo_fs_of(fd.get());
}

Error mount_at(const fs::path& at, const std::optional<std::string>& kernel_fs = std::nullopt) {
  if (kernel_fs) return met(EXDEV, ObstacleKind::kKernelFileSystem, at, *kernel_fs);
  return met(EXDEV, ObstacleKind::kMountPoint, at);
}

// What stands where the run would change a file, when it is not a file the run may change.
std::optional<Error> not_to_change(const HeldFolder* root, const Where& w, const fs::path& at,
                                   int dir, const char* name, bool folder_ok) {
  if (w.link()) return link_at(at);
  // Comes before the folder check, so a mounted folder is reported as a mount even where folders
  // are allowed. Without a root there is no mount to compare with and the check is skipped.
  if (root != nullptr && !same_mount(*root, w)) return mount_at(at, kernel_fs_at(dir, name));
  if (S_ISDIR(w.mode)) {
    if (folder_ok) return std::nullopt;
    return met(EISDIR, ObstacleKind::kFolder, at);
  }
  if (!S_ISREG(w.mode)) {
    return met(EINVAL, ObstacleKind::kNotPlainFile, at);
  }
  // A change made through this name would also show under the file's other hard links.
  if (w.links > 1) {
    return met(EMLINK, ObstacleKind::kOtherNames, at);
  }
  return std::nullopt;
}

// Which step of `rel` below the root is the link or mount point a lookup met; looked for again
// from the root, one name at a time.
Error in_the_way(const Beneath& b, const fs::path& rel, int code) {
  // A duplicate, because the loop replaces and closes its handle at each step while the root's own
  // handle must stay open.
  Fd cur(::fcntl(b.root->fd->get(), F_DUPFD_CLOEXEC, 0));
  fs::path at = b.root->path;
  for (const auto& part : rel) {
    if (part.empty() || part == ".") continue;
    at /= part;
    // Refused as soon as it is seen, even where the path would come back inside, as in "a/../b".
    if (part == "..") {
      return met(EXDEV, ObstacleKind::kLeadsOutside, at);
    }
    if (cur.get() < 0) break;
    auto w = where_at(cur.get(), part.c_str());
    if (!w) break;
    if (w->link()) return link_at(at);
    if (!same_mount(*b.root, *w)) return mount_at(at, kernel_fs_at(cur.get(), part.c_str()));
    cur.reset(::openat(cur.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  // Changed back since: say what was met, of the whole path.
  return met(code, ObstacleKind::kUnreachable, b.root->path / rel);
}

// A path no program could open by its name (PATH_MAX counts the final NUL) is not made here
// either, although from a handle the kernel would take it.
bool too_long(const Beneath& b, std::size_t rel_size) {
  // The 1 is the slash between the two parts. With PATH_MAX at 4096 and a root path of 10 bytes,
  // 4084 bytes below it pass and 4085 do not.
  return b.root->path.native().size() + 1 + rel_size >= PATH_MAX;
}

// The kernel said once that it has no openat2: it is not asked again.
std::atomic<bool> kernel_lacks_openat2{false};

// Without openat2 (kernels before 5.6): one name at a time, none of them a link, each on the
// root's mount.
Result<Fd> walk_from(const Beneath& b, int start, std::string_view start_rel, std::string_view rel,
                     int flags, mode_t mode) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at < rel.size();) {
    std::size_t end = rel.find('/', at);
    if (end == std::string_view::npos) end = rel.size();
    names.emplace_back(rel.substr(at, end - at));
    at = end + 1;
  }
  // Owns the folder reached so far. The start handle belongs to the caller, so cur only borrows it
  // and it is never closed here.
  Fd held(-1);
  int cur = start;
  std::string at(start_rel);
  auto refused = [&](int err, const std::string& name) -> Error {
    // Opening a link with O_DIRECTORY and O_NOFOLLOW can give ENOTDIR as well as ELOOP, so the
    // name is looked at again to tell a link from a plain file.
    if (err == ELOOP || err == ENOTDIR) {
      auto w = where_at(cur, name.c_str());
      if (w && w->link()) return link_at(b.root->path / at);
    }
    return Error::system(err);
  };
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    at = joined_names(at, names[i]);
    int next = ::openat(cur, names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return fail(refused(errno, names[i]));
    held.reset(next);
    cur = next;
    // Checks the handle just opened and not the name, so a swap between the two calls cannot
    // change what is judged.
    auto w = where_at(cur, "");
    if (!w) return fail(std::move(w.error()));
    if (!same_mount(*b.root, *w)) return fail(mount_at(b.root->path / at, kernel_fs_at(cur, "")));
  }
  // An empty path opens the start folder itself.
  const std::string last = names.empty() ? "." : names.back();
  if (!names.empty()) at = joined_names(at, last);
  int fd = -1;
  while ((fd = ::openat(cur, last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)) < 0 &&
         errno == EINTR) {
  }
  if (fd < 0) return fail(refused(errno, last));
  Fd out(fd);
  auto w = where_at(fd, "");
  if (!w) return fail(std::move(w.error()));
  if (w->link()) return fail(link_at(b.root->path / at));  // O_PATH | O_NOFOLLOW opens the link
  if (!same_mount(*b.root, *w)) return fail(mount_at(b.root->path / at, kernel_fs_at(fd, "")));
  return out;
}

}  // namespace

Result<Fd> open_below(const Beneath& b, int start, std::string_view start_rel, std::string_view rel,
                      int flags, mode_t mode) {
  const std::size_t size =
      start_rel.size() + (start_rel.empty() || rel.empty() ? 0 : 1) + rel.size();
  if (too_long(b, size)) return fail(Error::system(ENAMETOOLONG));
  const Openat2Call call = b.openat2 != nullptr ? b.openat2 : sys_openat2;
  // Only the real system call heeds and sets the remembered answer; a call supplied through
  // b.openat2 is always tried.
  if (call == sys_openat2 && kernel_lacks_openat2.load(std::memory_order_relaxed)) {
    return walk_from(b, start, start_rel, rel, flags, mode);
  }
  const std::string tail = rel.empty() ? std::string(".") : std::string(rel);
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // openat2 rejects a mode when nothing is to be created. O_TMPFILE shares a bit with O_DIRECTORY,
  // so all its bits are compared; a plain folder open would otherwise match.
  how.mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
  how.resolve = kResolve;
  for (int tries = 0; tries < kTries; ++tries) {
    const long fd = call(start, tail.c_str(), &how, sizeof how);
    if (fd >= 0) return Fd(static_cast<int>(fd));
    const int err = errno;
    if (err == EINTR || err == EAGAIN) continue;
    if (err == ENOSYS) {
      if (call == sys_openat2) kernel_lacks_openat2.store(true, std::memory_order_relaxed);
      return walk_from(b, start, start_rel, rel, flags, mode);
    }
    // The start may lie deeper than the root, so the search for the obstacle needs both parts
    // joined.
    if (err == ELOOP || err == EXDEV) return fail(in_the_way(b, joined_names(start_rel, rel), err));
    return fail(Error::system(err));
  }
  return fail(Error::system(EAGAIN));
}

namespace {

// Fields not set here, such as the block count, stay zero.
void fill_stat(const EntryInfo& e, struct stat& st) {
  st = {};
  st.st_dev = e.identity.device;
  st.st_ino = e.identity.inode;
  st.st_mode = e.mode;
  st.st_nlink = e.links;
  st.st_uid = e.uid;
  st.st_gid = e.gid;
  st.st_size = static_cast<off_t>(e.size);
  st.st_mtim = e.modified;
  st.st_ctim = e.changed;
  st.st_atim = e.accessed;
}

}  // namespace

Result<HeldFolder> hold_folder(const fs::path& path) {
  // Links are followed here, unlike below the root: the caller's path may lead through one, and
  // the handle fixes the folder it reached.
  Fd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail(Error::system(errno));
  auto w = where_at(fd.get(), "");
  if (!w) return fail(std::move(w.error()));
  HeldFolder held;
  held.path = path.lexically_normal();
  // A trailing slash survives normalising: "/a/b/" has no file name and becomes "/a/b", while "/"
  // stays as it is.
  if (!held.path.has_filename() && held.path != held.path.root_path()) {
    held.path = held.path.parent_path();
  }
  held.identity = w->identity;
  held.fd = std::make_shared<const Fd>(std::move(fd));
  return held;
}

Result<Fd> open_beneath(const Beneath& b, const fs::path& rel, int flags, mode_t mode) {
  auto names = clean_names(rel.native());
  if (!names) return fail(in_the_way(b, rel, EXDEV));
  return open_below(b, b.root->fd->get(), {}, *names, flags, mode);
}

// Fills st only on success; a link or another mount is an error, not an entry to describe.
Status look_below(const Beneath& b, int folder, std::string_view folder_rel, std::string_view name,
                  struct stat& st) {
  const std::string n(name);
  const int flags = AT_SYMLINK_NOFOLLOW | (n.empty() ? AT_EMPTY_PATH : 0);
  auto w = entry_info(folder, n.c_str(), flags, STATX_BASIC_STATS | STATX_MNT_ID);
  if (!w) return fail(std::move(w.error()));
  if (w->link()) return fail(link_at(b.root->path / joined_names(folder_rel, name)));
  if (!same_mount(*b.root, *w)) {
    return fail(
        mount_at(b.root->path / joined_names(folder_rel, name), kernel_fs_at(folder, n.c_str())));
  }
  fill_stat(*w, st);
  return {};
}

// Drops empty and "." steps, so "/a//./b/" becomes "a/b" and a leading slash does not make the
// path absolute. Gives nothing when any step is "..".
std::optional<std::string> clean_names(std::string_view rel) {
  std::string out;
  out.reserve(rel.size());
  for (std::size_t at = 0; at <= rel.size();) {
    std::size_t end = rel.find('/', at);
    if (end == std::string_view::npos) end = rel.size();
    const std::string_view name = rel.substr(at, end - at);
    at = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") return std::nullopt;
    if (!out.empty()) out += '/';
    out += name;
  }
  return out;
}

std::string joined_names(std::string_view a, std::string_view b) {
  std::string out(a);
  if (!a.empty() && !b.empty()) out += '/';
  out += b;
  return out;
}

Status may_change_at(const HeldFolder* root, int dir, const char* name, const fs::path& at,
                     bool folder_ok) {
  auto w = where_at(dir, name);
  if (!w) {
    // A name that does not exist yet has nothing to protect, so it may be created.
    if (w.error().os_code == ENOENT) return {};
    return fail(std::move(w.error()));
  }
  if (auto e = not_to_change(root, *w, at, dir, name, folder_ok)) {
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

bool met_mount_point(const Error& e) {
  return e.kind == ErrorKind::kSystem && e.obstacle &&
         (e.obstacle->kind == ObstacleKind::kMountPoint ||
          e.obstacle->kind == ObstacleKind::kKernelFileSystem);
}

// Wider than met_mount_point: the bare codes ELOOP and EXDEV count without an obstacle, and so
// does every obstacle except a folder that moved away.
bool met_link_or_mount(const Error& e) {
  return e.kind == ErrorKind::kSystem &&
         (e.os_code == ELOOP || e.os_code == EXDEV ||
          (e.obstacle && e.obstacle->kind != ObstacleKind::kMovedAway));
}

Error moved_away(const fs::path& folder) { return met(ESTALE, ObstacleKind::kMovedAway, folder); }

// Judged by the obstacle and not by ESTALE, which a file system can also return by itself.
bool moved_away(const Error& e) {
  return e.obstacle && e.obstacle->kind == ObstacleKind::kMovedAway;
}

}  // namespace kivo::platform

// A pass-through file system that moves data no faster than a set rate, so one fast disk can
// stand in for a slow destination drive. Reads and writes share one budget, as on a real drive.
// Usage: ratefs BACKING_DIR MOUNT_POINT MB_PER_SECOND [fuse options]
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

// Each callback turns its mount path into one relative to the backing folder's descriptor and
// repeats the call there, answering a negated errno on failure. Open and create store the backing
// descriptor in fi->fh, which reads, writes and flushes use until release closes it. Reads and
// writes alone also go through pace(), where one deadline under a mutex makes parallel requests
// queue for the same budget; metadata calls and flushes are not slowed. The root and the rate must
// be set before fuse_main starts the callbacks, which only read them.
static int g_root = -1;            // the backing folder
// In bytes per nanosecond: 50 MB/s is 0.05, so 1 MiB takes 20,971,520 ns, about 21 ms.
static double g_bytes_per_ns = 0;  // the rate
static pthread_mutex_t g_mu = PTHREAD_MUTEX_INITIALIZER;
static long long g_next_free_ns = 0;  // when the "drive" has moved everything asked so far

static long long now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Holds the caller until the drive would have moved `n` more bytes.
static void pace(size_t n) {
  pthread_mutex_lock(&g_mu);
  long long now = now_ns();
  // Idle time earns no credit: without this, a burst after a pause would pass unpaced until the
  // old deadline caught up.
  if (g_next_free_ns < now) g_next_free_ns = now;
  g_next_free_ns += (long long)((double)n / g_bytes_per_ns);
  // The caller's own deadline is copied out so that it can sleep without the lock while others
  // book turns behind it. At 50 MB/s, two 1 MiB requests arriving together at an idle drive end
  // about 21 and 42 ms later.
  long long until = g_next_free_ns;
  pthread_mutex_unlock(&g_mu);
  struct timespec ts = {(time_t)(until / 1000000000LL), (long)(until % 1000000000LL)};
  // The deadline is absolute, so starting again after a signal does not lengthen the wait.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL) == EINTR) {
  }
}

// FUSE paths start with "/"; below the backing folder they are relative.
static const char* rel(const char* path) { return path[1] == '\0' ? "." : path + 1; }

static int rfs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  // With an open handle the descriptor is asked, which still works once the name is gone; by path,
  // a symbolic link is described itself, not its target.
  int r = fi ? fstat((int)fi->fh, st) : fstatat(g_root, rel(path), st, AT_SYMLINK_NOFOLLOW);
  return r == 0 ? 0 : -errno;
}

static int rfs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t off,
                       struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
  (void)off, (void)fi, (void)flags;
  int fd = openat(g_root, rel(path), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -errno;
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return -errno;
  }
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    struct stat st = {0};
    st.st_ino = e->d_ino;
    st.st_mode = (mode_t)DTTOIF(e->d_type);
    // Offset 0 hands over the whole listing in one call, which is why `off` can be ignored; a
    // nonzero answer means the buffer takes no more.
    if (fill(buf, e->d_name, &st, 0, 0)) break;
  }
  // Also closes `fd`, which the stream has owned since fdopendir succeeded.
  closedir(d);
  return 0;
}

static int rfs_mkdir(const char* path, mode_t mode) {
  return mkdirat(g_root, rel(path), mode) == 0 ? 0 : -errno;
}
static int rfs_unlink(const char* path) { return unlinkat(g_root, rel(path), 0) == 0 ? 0 : -errno; }
static int rfs_rmdir(const char* path) {
  return unlinkat(g_root, rel(path), AT_REMOVEDIR) == 0 ? 0 : -errno;
}
static int rfs_rename(const char* from, const char* to, unsigned int flags) {
  // The flags go through unchanged, so a rename that must not replace its target still fails when
  // the target exists.
  return renameat2(g_root, rel(from), g_root, rel(to), flags) == 0 ? 0 : -errno;
}
static int rfs_link(const char* from, const char* to) {
  return linkat(g_root, rel(from), g_root, rel(to), 0) == 0 ? 0 : -errno;
}
static int rfs_chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
  int r = fi ? fchmod((int)fi->fh, mode) : fchmodat(g_root, rel(path), mode, 0);
  return r == 0 ? 0 : -errno;
}
static int rfs_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  if (fi) return ftruncate((int)fi->fh, size) == 0 ? 0 : -errno;
  // Without a handle, a descriptor is opened just for this call.
  int fd = openat(g_root, rel(path), O_WRONLY);
  if (fd < 0) return -errno;
  int r = ftruncate(fd, size) == 0 ? 0 : -errno;
  close(fd);
  return r;
}
static int rfs_utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
  int r = fi ? futimens((int)fi->fh, tv) : utimensat(g_root, rel(path), tv, AT_SYMLINK_NOFOLLOW);
  return r == 0 ? 0 : -errno;
}

// Reads and writes reach the drive: direct I/O through to the backing file, never the kernel's
// cache of this mount, so a read-back is paced like the medium.
static int rfs_open_flags(const char* path, int flags, mode_t mode, struct fuse_file_info* fi) {
  // O_DIRECT is dropped because it can demand aligned buffers, sizes and offsets, which the
  // requests here need not have.
  int fd = openat(g_root, rel(path), flags & ~O_DIRECT, mode);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  fi->direct_io = 1;
  return 0;
}
static int rfs_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  return rfs_open_flags(path, fi->flags | O_CREAT, mode, fi);
}
static int rfs_open(const char* path, struct fuse_file_info* fi) {
  return rfs_open_flags(path, fi->flags, 0, fi);
}
static int rfs_read(const char* path, char* buf, size_t size, off_t off,
                    struct fuse_file_info* fi) {
  (void)path;
  ssize_t n = pread((int)fi->fh, buf, size, off);
  if (n < 0) return -errno;
  // Charged after the read, for the bytes really obtained: a short read at the end of the file
  // costs only its own length.
  pace((size_t)n);
  return (int)n;
}
static int rfs_write(const char* path, const char* buf, size_t size, off_t off,
                     struct fuse_file_info* fi) {
  (void)path;
  // Charged before the write and for the full request, so the data reaches the backing file only
  // once its time has passed.
  pace(size);
  ssize_t n = pwrite((int)fi->fh, buf, size, off);
  return n < 0 ? -errno : (int)n;
}
static int rfs_release(const char* path, struct fuse_file_info* fi) {
  (void)path;
  close((int)fi->fh);
  return 0;
}
static int rfs_fsync(const char* path, int datasync, struct fuse_file_info* fi) {
  (void)path;
  int r = datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh);
  return r == 0 ? 0 : -errno;
}
static int rfs_fsyncdir(const char* path, int datasync, struct fuse_file_info* fi) {
  (void)datasync, (void)fi;
  // No handle is kept for directories, so the folder is opened afresh to be flushed.
  int fd = openat(g_root, rel(path), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -errno;
  int r = fsync(fd) == 0 ? 0 : -errno;
  close(fd);
  return r;
}
static int rfs_statfs(const char* path, struct statvfs* st) {
  (void)path;
  return fstatvfs(g_root, st) == 0 ? 0 : -errno;
}
static int rfs_access(const char* path, int mask) {
  return faccessat(g_root, rel(path), mask, 0) == 0 ? 0 : -errno;
}

static void* rfs_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  (void)conn;
  // Shows the backing files' own inode numbers, so hard links to one file share a number.
  cfg->use_ino = 1;
  // Zero timeouts keep the kernel from answering out of remembered attributes and names, found or
  // missing.
  cfg->attr_timeout = 0;
  cfg->entry_timeout = 0;
  cfg->negative_timeout = 0;
  return NULL;
}

static const struct fuse_operations ops = {
    .init = rfs_init,
    .getattr = rfs_getattr,
    .readdir = rfs_readdir,
    .mkdir = rfs_mkdir,
    .unlink = rfs_unlink,
    .rmdir = rfs_rmdir,
    .rename = rfs_rename,
    .link = rfs_link,
    .chmod = rfs_chmod,
    .truncate = rfs_truncate,
    .utimens = rfs_utimens,
    .create = rfs_create,
    .open = rfs_open,
    .read = rfs_read,
    .write = rfs_write,
    .release = rfs_release,
    .fsync = rfs_fsync,
    .fsyncdir = rfs_fsyncdir,
    .statfs = rfs_statfs,
    .access = rfs_access,
};

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: ratefs BACKING_DIR MOUNT_POINT MB_PER_SECOND [fuse options]\n");
    return 2;
  }
  // Held as a descriptor, so a relative folder stays valid even if fuse_main changes the working
  // directory on going to the background.
  g_root = open(argv[1], O_RDONLY | O_DIRECTORY);
  if (g_root < 0) {
    perror(argv[1]);
    return 1;
  }
  // Text that is no number gives 0 and is refused below with negative rates; pace() divides by
  // this value.
  g_bytes_per_ns = atof(argv[3]) * 1e6 / 1e9;
  if (g_bytes_per_ns <= 0) {
    fprintf(stderr, "ratefs: the rate must be above 0 MB/s\n");
    return 2;
  }
  // fuse_main gets: program, mount point, then the caller's options.
  char* args[64];
  int n = 0;
  args[n++] = argv[0];
  args[n++] = argv[2];
  // Stops at 63 entries to keep the last slot for the closing NULL.
  for (int i = 4; i < argc && n < 63; ++i) args[n++] = argv[i];
  args[n] = NULL;
  // The result becomes the exit status, by which a parent process can tell a failed mount from
  // other endings.
  return fuse_main(n, args, &ops, NULL);
}

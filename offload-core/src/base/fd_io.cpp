/*
 * Repeats the raw system calls until the job is done or a real error comes, and hands errno on as
 * an Error value. With the test hooks built in, sync_fd first asks one process-wide hook, which
 * set_sync_hook replaces.
 */
#include "base/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace kivo {

namespace {

#ifdef KIVO_TEST_HOOKS
// Built on first use and read without a lock, so a change during a flush would be a data race.
SyncHook& sync_hook() {
  static SyncHook hook;
  return hook;
}
#endif

}  // namespace

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::system(errno));
    }
    // Nothing would be taken off bytes, so going on could loop forever.
    if (n == 0) return fail(Error::other("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status sync_fd(int fd, SyncKind kind) {
#ifdef KIVO_TEST_HOOKS
  if (const SyncHook& hook = sync_hook()) {
    if (const int err = hook(fd, kind); err != 0) return fail(Error::system(err));
  }
#endif
  while ((kind == SyncKind::kData ? ::fdatasync(fd) : ::fsync(fd)) != 0) {
    if (errno != EINTR) return fail(Error::system(errno));
  }
  return {};
}

#ifdef KIVO_TEST_HOOKS
void set_sync_hook(SyncHook hook) { sync_hook() = std::move(hook); }
#endif

}  // namespace kivo

/*
 * Writes the small wrap log, places and removes the marker file on a card, and counts the wraps
 * under way for each card root. Marker work opens the root folder first and then names the file
 * relative to it, so one call stays on one folder even if the mount changes. A wrap keeps the
 * device and inode numbers it got from writing the marker and hands them back to remove that very
 * file. The later removal has no such numbers and goes by the kind of file instead.
 */
#include "main/wrap_log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "base/fd_io.h"
#include "base/text.h"
#include "platform/append_line.h"
#include "platform/fd.h"
#include "settings/data_dir.h"
#include "volume/volume_info.h"

namespace kivo::main {

namespace fs = std::filesystem;

namespace {

// A count for each root, not a flag, so that of two overlapping wraps the first to end does not
// clear the other's entry.
struct Wraps {
  std::mutex mu;
  std::map<std::string, int> roots;
};
Wraps& wraps() {
  static auto* w = new Wraps;  // used by pool workers until the process ends
  return *w;
}

// "/media/u/CARD/" and "/media/u/CARD" must give one key, while "/" keeps its only character.
std::string root_key(const std::string& path) {
  std::string key = path;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

// The caller owns the descriptor; -1 leaves the reason in errno.
int open_root(const std::string& root) {
  return ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The marker opened for writing through the root folder. A FIFO or a device is never opened
// (an open can block or act on hardware), and O_NOFOLLOW refuses a link even one made in between.
Result<int> open_marker(int dir, bool create) {
  struct stat st {};
  if (::fstatat(dir, kBlackboxMarker, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return fail(Error::system(ELOOP));
    if (S_ISDIR(st.st_mode)) return fail(Error::system(EISDIR));
    // A link count above one means that the same bytes have a name elsewhere, and writing here
    // would change that file too.
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return fail(Error::system(EEXIST));
  } else if (errno != ENOENT || !create) {
    return fail(Error::system(errno));
  }
  // There is no O_TRUNC: the file keeps its content until the checks on the open descriptor have
  // passed. O_NONBLOCK keeps the open from hanging on a FIFO put there after the first look.
  const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0);
  int fd = ::openat(dir, kBlackboxMarker, flags, 0644);
  if (fd < 0) return fail(Error::system(errno));
  // Checked again on the descriptor, because the name may have come to mean another file since
  // fstatat.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    return fail(Error::system(EEXIST));
  }
  return fd;
}

WrittenMarker identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// An inode number is unique only within its device, so both must match.
bool same_file(const struct stat& st, const WrittenMarker& m) {
  return S_ISREG(st.st_mode) && identity_of(st).dev == m.dev && identity_of(st).ino == m.ino;
}

}  // namespace

// Bytes that could break or disturb a line become visible text: a newline turns into the four
// characters \x0a. Other UTF-8 passes unchanged.
std::string wrap_log_text(const std::string& message) {
  std::string out;
  out.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto c = static_cast<unsigned char>(message[i]);
    // C1 controls (U+0080 to U+009F) are line breaks to some readers too.
    const bool c1 = c == 0xc2 && i + 1 < message.size() &&
                    static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(message[i + 1]) <= 0x9f;
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c1) {
      // The increment takes the second byte of the pair as well, so the loop does not meet it
      // again.
      out += fmt::format("\\xc2\\x{:02x}", static_cast<unsigned char>(message[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void append_wrap_log(const std::string& message) {
  auto dir = settings::data_dir();
  if (!dir) return;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  std::string line =
      std::to_string(secs < 0 ? 0 : secs) + " " + wrap_log_text(plain_text(message)) + "\n";
  (void)platform::append_line(*dir / "wrap.log", line, [](std::string_view) { return true; });
}

MarkerPause marker_pause(std::chrono::milliseconds wait) {
  return [wait] { std::this_thread::sleep_for(wait); };
}

void remove_blackbox_marker(const std::string& root, const std::string& reason, int tries,
                            const MarkerPause& pause) {
  for (int attempt = 0; attempt < std::max(tries, 1); ++attempt) {
    // Opened afresh on each try, so a card mounted between two tries is seen.
    platform::Fd dir(open_root(root));
    if (dir.get() < 0) return;
    struct stat st {};
    if (::fstatat(dir.get(), kBlackboxMarker, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return;  // not a marker of ours
    if (::unlinkat(dir.get(), kBlackboxMarker, 0) == 0) {
      append_wrap_log("black box marker removed from " + root + " (" + reason + ")");
      return;
    }
    // The pause also follows the last try, so three failing tries wait three times.
    if (pause) pause();
  }
  append_wrap_log("black box marker could not be removed from " + root + " (" + reason + ")");
}

Result<WrittenMarker> write_blackbox_marker(const std::string& root, const std::string& text) {
  platform::Fd dir(open_root(root));
  if (dir.get() < 0) return fail(Error::system(errno));
  auto opened = open_marker(dir.get(), true);
  if (!opened) return fail(std::move(opened.error()));
  platform::Fd fd(*opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(Error::system(errno));
  // Taken from the open descriptor, so it names the file written to even if the name is moved
  // later.
  const WrittenMarker written = identity_of(st);
  if (::ftruncate(fd.get(), 0) != 0) return fail(Error::system(errno));
  if (Status s = write_all(fd.get(), text); !s) return fail(std::move(s.error()));
  // Closed by hand because some file systems report a failed write only here.
  if (fd.close() != 0) return fail(Error::system(errno));
  // Flushed through a second open, as the card's own file: a failure here is not the write's.
  if (auto again = open_marker(dir.get(), false)) {
    platform::Fd flush(*again);
    // The name is opened a second time, so the file is flushed only if it is still the one just
    // written.
    if (::fstat(flush.get(), &st) == 0 && same_file(st, written)) (void)::fsync(flush.get());
  }
  return written;
}

Status remove_written_marker(const std::string& root, const WrittenMarker& marker) {
  platform::Fd dir(open_root(root));
  if (dir.get() < 0) return fail(Error::system(errno));
  struct stat st {};
  if (::fstatat(dir.get(), kBlackboxMarker, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A marker already gone is the wanted end, not a failure.
    return errno == ENOENT ? Status{} : fail(Error::system(errno));
  }
  if (!same_file(st, marker)) return {};  // replaced since: not the file this wrap wrote
  if (::unlinkat(dir.get(), kBlackboxMarker, 0) != 0) return fail(Error::system(errno));
  return {};
}

WrapInFlight::WrapInFlight(const std::string& path) {
  auto root = volume::volume_root(path);
  // A path inside the card counts for the card's root; when no root is found, the path itself
  // becomes the key.
  root_ = root_key(root ? path_text(*root) : path);
  std::lock_guard lk(wraps().mu);
  ++wraps().roots[root_];
}

WrapInFlight::~WrapInFlight() {
  std::lock_guard lk(wraps().mu);
  // The entry goes with its last wrap, so its mere presence answers wrap_in_flight.
  if (--wraps().roots[root_] <= 0) wraps().roots.erase(root_);
}

bool wrap_in_flight(const std::string& root) {
  std::lock_guard lk(wraps().mu);
  return wraps().roots.contains(root_key(root));
}

}  // namespace kivo::main

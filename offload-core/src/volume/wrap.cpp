/*
 * Turns the start of a card into its inverted form and back, and tells which form a card is in. A
 * flip by path picks the drive from the drive list, refuses what is not an ejectable card,
 * unmounts it and hands its device to flip_device_start. There the start is read and a copy of its
 * normal form secured on disk before the card is written, flushed and read back. The state queries
 * go through read_card_start instead and write nothing.
 */
#include "volume/wrap.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "base/text.h"
#include "platform/dir_list.h"
#include "platform/raw_device.h"
#include "volume/wrap_backup.h"

namespace kivo::volume {

namespace fs = std::filesystem;

namespace {

// Gives for example "error 16, EBUSY"; a code the C library has no name for is shown as the number
// alone.
std::string errno_label(int code) {
  const char* name = ::strerrorname_np(code);
  return name ? fmt::format("error {}, {}", code, name) : fmt::format("error {}", code);
}

// Maps the code of a failed open, or of a refused unmount, to advice the user can act on. An error
// that carries no system code is shown as EIO, so the text never says "error 0".
Error open_failure(const Error& e) {
  switch (e.os_code) {
    case EACCES:
    case EPERM:
      return Error::make(
          ErrorKind::kSystem,
          "Linux blocked access to the card. This is usually a missing permission: wrapping "
          "writes directly to the card, which the system allows only to administrators or "
          "after you confirm it. Approve the system's password prompt (or ask an administrator "
          "to allow Kivo) and try again.");
    case EBUSY:
      return Error::make(ErrorKind::kSystem,
                         "Something else is using the card - close any file manager window or "
                         "app reading it and try again.");
    case EROFS:
      return Error::make(
          ErrorKind::kSystem,
          fmt::format("the card is write-protected - check the lock switch on the card or its "
                      "adapter ({})",
                      errno_label(EROFS)));
    default:
      return Error::make(ErrorKind::kSystem,
                         fmt::format("Could not open the card ({}). Wrapping writes directly to "
                                     "the card, so the system must let Kivo open it - check "
                                     "that the card is still in its reader and try again.",
                                     errno_label(e.os_code ? e.os_code : EIO)));
  }
}

// The classifiers look only at this first part. A start shorter than kCardTestBytes, as a small
// image file gives, is passed whole, since first() must not be asked for more than there is.
std::span<const std::uint8_t> test_part(const std::vector<std::uint8_t>& start) {
  return std::span<const std::uint8_t>(start).first(std::min(start.size(), kCardTestBytes));
}

}  // namespace

// Also used before any write, when the opened device reports itself read-only. A code of 0 is
// shown as EIO.
Error wrap_write_failure(int code) {
  if (code == EACCES || code == EPERM) {
    return Error::make(ErrorKind::kSystem,
                       fmt::format("Linux refused the write: marking a card needs administrator "
                                   "rights ({})",
                                   errno_label(code)));
  }
  if (code == EROFS) {
    return Error::make(ErrorKind::kSystem,
                       fmt::format("the card is write-protected - check the lock switch on the "
                                   "card or its adapter ({})",
                                   errno_label(EROFS)));
  }
  return Error::make(ErrorKind::kSystem, fmt::format("could not write to the card ({})",
                                                     errno_label(code ? code : EIO)));
}

// The fallback stands after the switch, so a value outside the enum also reads as "unknown".
std::string_view wrap_state_text(WrapState s) {
  switch (s) {
    case WrapState::kReadable:
      return "readable";
    case WrapState::kWrapped:
      return "wrapped";
    case WrapState::kWrappedNoBackup:
      return "wrapped-nb";
    case WrapState::kUnknown:
      break;
  }
  return "unknown";
}

// Decides the direction from what is on the medium, so no_backup counts only when a normal start
// gets wrapped. Each return before write_at leaves the card unchanged; the ones after it may leave
// a changed or half-written start, which the kept copy can restore.
Result<Flipped> flip_device_start(const fs::path& device, bool no_backup, const WrapPlace& place) {
  auto dev = platform::open_volume_device(device, true, true, place.bus);
  if (!dev) return fail(open_failure(dev.error()));
  if (dev->read_only()) return fail(wrap_write_failure(EROFS));

  std::vector<std::uint8_t> start(kCardStartBytes);
  auto n = dev->read_at(0, reinterpret_cast<std::byte*>(start.data()), start.size());
  if (!n) return fail(Error::other("could not read the card's start"));
  // A device or image smaller than kCardStartBytes gives a short read; from here on everything,
  // the kept copy included, has the length really read.
  start.resize(*n);

  // A copy kept by an earlier wrap knows the card's true start, also when a torn write left
  // a mix of wrapped and unwrapped bytes that no longer classifies.
  std::optional<WrapBackup> backup;
  if (place.backup_dir) backup = find_wrap_backup(*place.backup_dir, device, start);

  Flipped done{.wrapped = false, .device = device};
  std::vector<std::uint8_t> target = start;
  // The copy is asked before the filesystem test. After a torn write the first 4 KiB can look
  // normal while later bytes are inverted, and wrapping that mix would keep it as the card's true
  // start. A copy equal to the start means the card is already normal, so it falls through to be
  // wrapped.
  if (backup && backup->normal != start) {
    target = backup->normal;
  } else if (is_card_filesystem(test_part(start))) {
    done.wrapped = true;
    wrap_transform(target, no_backup);
  } else {
    WrapClass c = classify_wrapped(test_part(start));
    if (c == WrapClass::kNeither) {
      return fail(Error::invalid_input(
          "refusing: this is neither a normal card filesystem nor a card Kivo wrapped, so "
          "nothing was written"));
    }
    // The flag comes from the mark found on the card, not from the caller, because the transform
    // must undo the same mark that was set.
    wrap_transform(target, c == WrapClass::kWrappedNoBackup);
  }

  fs::path kept = backup ? backup->file : fs::path();
  // A wrap keeps the start just read. A restore without a copy keeps the computed normal start,
  // since tearing this write would otherwise leave nothing to restore from. A restore that found a
  // copy already has it on disk.
  if (done.wrapped || !backup) {
    const std::vector<std::uint8_t>& normal = done.wrapped ? start : target;
    Status saved = place.backup_dir ? Status{} : fail(Error::other("there is no data folder"));
    if (saved) {
      std::string name =
          free_wrap_backup_name(*place.backup_dir, card_start_serial(normal), device, normal);
      kept = *place.backup_dir / name;
      saved = save_wrap_backup(*place.backup_dir, name, normal);
    }
    if (!saved) {
      return fail(Error::other(fmt::format(
          "could not keep a copy of the card's start before changing it ({}), so nothing was "
          "written",
          saved.error().text)));
    }
  }

  if (auto w = dev->write_at(0, reinterpret_cast<const std::byte*>(target.data()), target.size());
      !w) {
    return fail(wrap_write_failure(w.error().os_code));
  }
  if (auto f = dev->flush_to_medium(); !f) return fail(wrap_write_failure(f.error().os_code));

  // A write that reports success is not taken as proof: a short read or a single differing byte
  // counts as failure, and the kept copy then stays.
  std::vector<std::uint8_t> back(target.size());
  auto r = dev->read_at(0, reinterpret_cast<std::byte*>(back.data()), back.size());
  if (!r || *r != back.size() || back != target) {
    return fail(Error::other(
        "the card did not take the change: its start reads back different from what was "
        "written. Kivo kept a copy of the card's original start - unwrap the card to restore "
        "it."));
  }
  // Only a verified restore drops the copy; after a wrap it is what the later unwrap looks for. A
  // failed removal is ignored, as the card itself is already right.
  if (!done.wrapped && !kept.empty()) {
    std::error_code ec;
    fs::remove(kept, ec);  // the card holds its original start again
  }
  return done;
}

// Block devices and regular files are taken as they are, without looking at mounts. Any other path
// is resolved and looked up in the live mount table, and has a device only if its volume is of the
// block class, so shares give none.
std::optional<fs::path> card_device_of(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISBLK(st.st_mode) || S_ISREG(st.st_mode)) return path;
  auto resolved = platform::resolve_path(path);
  if (!resolved) return std::nullopt;
  SystemView view = live_view();
  Located at = locate(view, *resolved);
  if (at.cls != VolumeClass::kBlock) return std::nullopt;
  return platform::device_node(*at.dev, at.mount->source, view.sysfs);
}

std::string path_to_text(const fs::path& path) { return path_text(path); }

namespace {

constexpr const char* kNotCardMedia =
    "this drive is not removable media - fake format only ever touches an ejectable card";

// Backups carry a "_verification" folder in each card folder: a disk with one is where
// footage was copied to, never a card to wrap. Another mount below the card is not the card.
bool holds_backups(const fs::path& root) {
  // An explicit stack in place of recursion, so deep folder trees do not use up the call stack.
  // The search stops at the first match at any depth.
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    auto entries = platform::list_dir(dir);
    if (!entries) continue;
    for (const auto& e : *entries) {
      if (e.error != 0 || e.type != platform::EntryType::kFolder) continue;
      if (e.name == "_verification") return true;
      stack.push_back(dir / e.name);
    }
  }
  return false;
}

// A raw write under a mounted filesystem would be undone by it, or corrupt it.
Status unmount_card(const VolumeEntry& row, const WrapPlace& place) {
  const Error in_use = Error::other(
      "Could not get exclusive access to the card, even after a few seconds. Something is "
      "still reading it - a file manager window or preview, a desktop search indexing the "
      "card, or a virus scanner reading it. Give it a moment and try again.");
  auto state = platform::udisks_state(place.bus);
  // Without a block from udisks, only root can go on, by unmounting directly. A missing disk
  // service is tolerated up to that check, while other failures to ask it end here.
  const platform::UdisksBlock* block = state ? platform::find_block(*state, row.device) : nullptr;
  if (!state && !platform::is_udisks_missing(state.error())) {
    return fail(Error::other("could not unmount the card (" + state.error().text + ")"));
  }
  if (!block && ::geteuid() != 0) {
    return fail(Error::other(
        state ? "could not unmount the card - the disk service udisks2 does not know it"
              : "could not unmount the card - the system's disk service (udisks2) is not "
                "running, and Kivo unmounts cards through it"));
  }
  // Only EBUSY is tried again. With the defaults of 10 attempts and 300 ms there are 9 pauses, so
  // a card that stays busy is given up after about 2.7 seconds plus the calls themselves.
  for (int attempt = 1;; ++attempt) {
    Status done = block ? platform::udisks_unmount(place.bus, block->object)
                        : platform::unmount_directly(row.root);
    // EINVAL means that nothing is mounted there any more, which is the state wanted.
    if (done || done.error().os_code == EINVAL) return {};
    int code = done.error().os_code;
    if (code == EACCES || code == EPERM) return fail(open_failure(done.error()));
    if (code != EBUSY) {
      return fail(Error::other("could not unmount the card (" + done.error().text + ")"));
    }
    if (attempt >= place.unmount_attempts) return fail(in_use);
    std::this_thread::sleep_for(place.unmount_pause);
  }
}

}  // namespace

// Only absolute paths are accepted, and the drive must be in the given list. The cheap checks on
// the list entry come first, because the search for backups may walk the whole card.
Result<VolumeEntry> wrap_target_in(const fs::path& path, const std::vector<VolumeEntry>& drives) {
  std::string text = path_text(path);
  if (text.empty()) return fail(Error::invalid_input("no drive letter"));
  if (text.front() != '/') return fail(Error::invalid_input("not a drive letter"));
  auto row = drive_of(drives, path);
  if (!row) return fail(Error::invalid_input("could not identify the card as a removable drive"));
  // Ejectable is the drive list's word: card readers and USB disks, also those that report fixed
  // media (CFexpress readers do), never a disk of the system.
  if (!row->ejectable || row->is_system || row->device.empty()) {
    return fail(Error::invalid_input(kNotCardMedia));
  }
  if (row->mounted && holds_backups(row->root)) {
    return fail(Error::invalid_input(
        "this drive holds backups (a _verification folder) - fake format never touches a "
        "drive that footage was copied to"));
  }
  return *row;
}

Result<VolumeEntry> wrap_target(const fs::path& path) {
  return wrap_target_in(path, list_drives());
}

// The refusals come before the unmount, so a drive that may not be wrapped stays mounted. The
// unmount in turn must come before the raw write.
Result<Flipped> flip_card_start_in(const fs::path& path, bool no_backup, const WrapPlace& place,
                                   const std::vector<VolumeEntry>& drives) {
  auto row = wrap_target_in(path, drives);
  if (!row) return fail(std::move(row.error()));
  if (row->mounted) {
    if (auto s = unmount_card(*row, place); !s) return fail(std::move(s.error()));
  }
  return flip_device_start(row->device, no_backup, place);
}

Result<Flipped> flip_card_start(const fs::path& path, bool no_backup, const WrapPlace& place) {
  return flip_card_start_in(path, no_backup, place, list_drives());
}

std::optional<std::vector<std::uint8_t>> read_card_start(const fs::path& path) {
  auto device = card_device_of(path);
  if (!device) return std::nullopt;
  auto dev = platform::open_volume_device(*device, false, false, {});
  if (!dev) return std::nullopt;
  std::vector<std::uint8_t> start(kCardTestBytes);
  auto n = dev->read_at(0, reinterpret_cast<std::byte*>(start.data()), start.size());
  // The classifiers need the full test part, so a short read counts as unreadable here, unlike in
  // flip_device_start.
  if (!n || *n != start.size()) return std::nullopt;
  return start;
}

// The bytes decide whenever they can be read. Only when they cannot, for instance without
// permission for the device, does a folder that opens count as a readable card.
WrapState wrap_state(const fs::path& path) {
  if (auto start = read_card_start(path)) {
    if (is_card_filesystem(*start)) return WrapState::kReadable;
    switch (classify_wrapped(*start)) {
      case WrapClass::kWrapped:
        return WrapState::kWrapped;
      case WrapClass::kWrappedNoBackup:
        return WrapState::kWrappedNoBackup;
      case WrapClass::kNeither:
        return WrapState::kUnknown;
    }
  }
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  return ec ? WrapState::kUnknown : WrapState::kReadable;
}

// The kind has to match as well: a card wrapped without the mark gives 1 for no_backup false and 0
// for true, and a normal card gives 0 for both.
int check_wrap_state(const fs::path& path, bool no_backup) {
  auto start = read_card_start(path);
  if (!start) return 2;
  WrapClass c = classify_wrapped(*start);
  return (c == WrapClass::kWrapped && !no_backup) || (c == WrapClass::kWrappedNoBackup && no_backup)
             ? 1
             : 0;
}

}  // namespace kivo::volume

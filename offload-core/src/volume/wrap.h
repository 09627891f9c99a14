// Wrapping a card: its first 2 MiB inverted on the medium, so that cameras and computers see
// no filesystem, until Kivo restores it byte for byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/udisks.h"
#include "volume/card_start.h"
#include "volume/drive_list.h"

namespace kivo::volume {

enum class WrapState : std::uint8_t {
  kReadable = 0,
  kWrapped = 1,
  kWrappedNoBackup = 2,
  kUnknown = 3,
};
// "readable", "wrapped", "wrapped-nb", "unknown"
std::string_view wrap_state_text(WrapState s);

// Where a wrap keeps what it needs besides the card.
struct WrapPlace {
  // The folder for copies of card starts (kWrapBackupFolder in the data folder). Without it
  // nothing is written, since a torn write could not be undone.
  std::optional<std::filesystem::path> backup_dir;
  platform::UdisksBus bus;
  // Unmounting a card that something still reads is tried this often, this far apart.
  int unmount_attempts = 10;
  std::chrono::milliseconds unmount_pause{300};
};

struct Flipped {
  bool wrapped = false;  // false: the card's start was restored
  std::filesystem::path device;
};

// The transform on a volume device (a block device, or an image file) that is not mounted:
// wraps a normal start (with the no-backup mark when `no_backup`), restores a wrapped or
// half-written one. Done only when the start reads back as written.
Result<Flipped> flip_device_start(const std::filesystem::path& device, bool no_backup,
                                  const WrapPlace& place);

// The drive a wrap of `path` would change, or the refusal it would answer; nothing is touched.
Result<VolumeEntry> wrap_target(const std::filesystem::path& path);
Result<VolumeEntry> wrap_target_in(const std::filesystem::path& path,
                                   const std::vector<VolumeEntry>& drives);

// Wraps a normal card, restores a wrapped one. `path` is anything on the card (or its device,
// as the drive list names an unmounted card); only a drive the list calls ejectable is touched,
// never the system disk and never a drive that holds backups.
Result<Flipped> flip_card_start(const std::filesystem::path& path, bool no_backup,
                                const WrapPlace& place);
Result<Flipped> flip_card_start_in(const std::filesystem::path& path, bool no_backup,
                                   const WrapPlace& place, const std::vector<VolumeEntry>& drives);
inline Result<Flipped> toggle_wrap(const std::filesystem::path& path, const WrapPlace& place) {
  return flip_card_start(path, false, place);
}
inline Result<Flipped> wrap_not_backed_up(const std::filesystem::path& path,
                                          const WrapPlace& place) {
  return flip_card_start(path, true, place);
}
// The failure of the raw write of a card's start, by the system's error code.
Error wrap_write_failure(int code);
// The handle the operator's later unwrap comes back with.
std::string path_to_text(const std::filesystem::path& path);

// The card's first 4 KiB, read without a lock: nothing when the device cannot be read whole.
std::optional<std::vector<std::uint8_t>> read_card_start(const std::filesystem::path& path);
WrapState wrap_state(const std::filesystem::path& path);
// 1: the start reads as wrapped of the asked kind; 0: it reads otherwise; 2: it cannot be read.
int check_wrap_state(const std::filesystem::path& path, bool no_backup);

// The volume device behind a card path: the path itself when it is a device or an image file,
// else the device of the mounted filesystem that holds it.
std::optional<std::filesystem::path> card_device_of(const std::filesystem::path& path);

}  // namespace kivo::volume

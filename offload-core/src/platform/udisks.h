// The desktop's disk service, udisks2, over D-Bus: unmounting, opening a device without root,
// ejecting and powering off drives.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/raw_device.h"

namespace kivo::platform {

// Which bus to reach udisks2 on; an empty address is the system bus (DBUS_SYSTEM_BUS_ADDRESS
// is honoured). Tests point it at a stand-in.
struct UdisksBus {
  std::string address;
};

// In the payload of an error when udisks2 cannot be reached at all.
struct UdisksMissing {};
bool is_udisks_missing(const Error& e);

struct UdisksBlock {
  std::string object;                 // D-Bus object path
  std::string device;                 // e.g. /dev/sdb1
  std::vector<std::string> symlinks;  // e.g. /dev/disk/by-id/...
  std::string drive;                  // the drive's object path, "/" for none
  bool has_filesystem = false;
  std::vector<std::string> mount_points;
};

struct UdisksDrive {
  std::string object;
  bool ejectable = false;
  bool can_power_off = false;
};

struct UdisksState {
  std::vector<UdisksBlock> blocks;
  std::vector<UdisksDrive> drives;
};

// Errors carry an errno in os_code: EBUSY (device busy), EACCES (not authorised), EINVAL (not
// mounted), EIO otherwise; the text is the service's own message.
Result<UdisksState> udisks_state(const UdisksBus& bus);
// The block whose device, or one of whose links, is `device` (after resolving links).
const UdisksBlock* find_block(const UdisksState& state, const std::filesystem::path& device);
const UdisksDrive* find_drive(const UdisksState& state, const std::string& object);
// The block mounted at the deepest mount point that holds `path` (absolute, links resolved),
// comparing whole components.
const UdisksBlock* block_holding(const UdisksState& state, const std::filesystem::path& path);

Status udisks_unmount(const UdisksBus& bus, const std::string& block_object);
// `interactive`: the service may ask the user to authenticate.
Result<RawDevice> udisks_open_device(const UdisksBus& bus, const std::string& block_object,
                                     bool write, bool interactive);
Status udisks_eject(const UdisksBus& bus, const std::string& drive_object);
Status udisks_power_off(const UdisksBus& bus, const std::string& drive_object);

// A direct open where this process may (root, or a readable image file); else through
// udisks2, which asks for the user's consent when `interactive`.
Result<RawDevice> open_volume_device(const std::filesystem::path& device, bool write,
                                     bool interactive, const UdisksBus& bus);

}  // namespace kivo::platform

// The attached drives an operator could use as a card or a destination.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "volume/locate.h"
#include "volume/storage_key.h"

namespace kivo::volume {

enum class VolumeKind : std::uint8_t {
  kSd = 0,
  kUsb = 1,
  kDrive = 2,
  kNas = 3,
  kOptical = 4,
  kOther = 5
};
// "sd", "usb", "drive", "nas", "optical", "other"
std::string_view volume_kind_text(VolumeKind k);

struct VolumeEntry {
  std::string root;    // the mount point; for a removable device without a mount, its device
  std::string letter;  // what identifies the drive: the same text as root
  std::string label;
  std::string bus;  // "USB", "SD", "SATA", …, "Network"; empty when unknown
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;
  bool ejectable = false;
  bool is_system = false;
  bool removable = false;  // the device holds removable media (a card, a stick)
  VolumeKind kind = VolumeKind::kDrive;
  // The volume device (a stable /dev/disk/by-id name where udev made one); empty for shares.
  std::string device;
  bool mounted = true;
};

// What a listing asks of each drive; tests put recorded answers in.
struct DriveProbes {
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_bytes;
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> total_bytes;
  std::function<std::optional<std::string>(const std::filesystem::path&)> label;
  std::chrono::milliseconds network_deadline = kProbeDeadline;
  std::filesystem::path disk_links = "/dev/disk";
};

// Built fresh on each call; never fails. Sorted by root.
std::vector<VolumeEntry> list_drives();
std::vector<VolumeEntry> list_drives_in(const SystemView& view, const DriveProbes& probes);

// Whether the storage a key names (drive_key) is removable media, as the drive list's removable
// flag tells it for its disks: a card in a reader, a stick. False for a key that names no disk.
bool removable_storage(const std::string& key);
bool removable_storage_in(const SystemView& view, const std::string& key);

// The row of the drive that holds `path` (or whose device it is), if listed.
std::optional<VolumeEntry> drive_of(const std::vector<VolumeEntry>& drives,
                                    const std::filesystem::path& path);

}  // namespace kivo::volume

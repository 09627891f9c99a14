/*
 * Answers questions about block devices and the filesystems on them from sysfs, udev's records,
 * the /dev nodes, the loop driver and libblkid. A mount entry gives a device number, the number
 * leads to the device's sysfs folder, and from there come its kernel name, the disks beneath it
 * and its place on the disk. Loop devices lead on to the file or device behind them. Filesystem
 * type, UUID and label come from probing the bytes or from what udev recorded. No state is kept
 * between calls, and a failed lookup gives an empty answer, not an error.
 */
#include "platform/block_devices.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <memory>
#include <set>
#include <system_error>

#include "base/decimal.h"
#include "base/file_read.h"
#include "base/text.h"
#include "platform/fd.h"

namespace kivo::platform {

namespace fs = std::filesystem;

namespace {

// Links are resolved because the callers read the real path: its last name is the device, its
// parent the disk, its steps the bus.
std::optional<fs::path> canonical_of(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

// `dev` is the device's own sysfs folder (…/block/sdb/sdb1).
void collect_disks(const fs::path& dev, int depth, std::set<std::string>* out) {
  std::error_code ec;
  // Bounds the recursion: at depth 8 slaves are no longer looked up and the device itself is
  // recorded.
  if (depth < 8) {
    bool any = false;
    // Without a "slaves" folder the error overload yields an end iterator, so the loop does not
    // run and the device counts as a bottom one.
    for (const auto& e : fs::directory_iterator(dev / "slaves", ec)) {
      if (auto slave = canonical_of(e.path())) {
        collect_disks(*slave, depth + 1, out);
        any = true;
      }
    }
    // A stacked device is not recorded itself: dm-0 over sdb1 gives only sdb.
    if (any) return;
  }
  if (fs::exists(dev / "partition", ec)) {
    out->insert(dev.parent_path().filename().string());
  } else {
    out->insert(dev.filename().string());
  }
}

std::optional<fs::path> sysfs_dir(DevNumber dev, const fs::path& sysfs) {
  return canonical_of(sysfs / "dev" / "block" /
                      (std::to_string(dev.major) + ":" + std::to_string(dev.minor)));
}

// stat follows links, so a by-uuid link gives the number of the node it leads to. That number is
// st_rdev; st_dev would be the filesystem holding the node.
std::optional<DevNumber> block_rdev(const fs::path& node) {
  struct stat st {};
  if (::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
  return DevNumber{major(st.st_rdev), minor(st.st_rdev)};
}

}  // namespace

std::optional<DevNumber> device_of(const MountEntry& m) {
  // Major 0 marks a mount with no block device number of its own, as btrfs has; its source node is
  // asked instead.
  if (m.major != 0) return DevNumber{m.major, m.minor};
  if (m.source.starts_with("/dev/")) return block_rdev(m.source);
  return std::nullopt;
}

std::optional<std::string> kernel_name(DevNumber dev, const fs::path& sysfs) {
  auto dir = sysfs_dir(dev, sysfs);
  if (!dir) return std::nullopt;
  return dir->filename().string();
}

// The set sorts the names and drops repeats: a volume over sdb1 and sdb2 gives sdb once.
std::vector<std::string> whole_disks(DevNumber dev, const fs::path& sysfs) {
  auto dir = sysfs_dir(dev, sysfs);
  if (!dir) return {};
  std::set<std::string> disks;
  collect_disks(*dir, 0, &disks);
  return {disks.begin(), disks.end()};
}

namespace {

std::string backing_file_line(std::string_view disk, const fs::path& sysfs) {
  if (!disk.starts_with("loop")) return {};
  return read_first_line(sysfs / "block" / std::string(disk) / "loop" / "backing_file");
}

}  // namespace

std::optional<ByteRange> bytes_on_disk(DevNumber dev, std::uint64_t offset, const fs::path& sysfs) {
  auto dir = sysfs_dir(dev, sysfs);
  if (!dir) return std::nullopt;
  std::error_code ec;
  // A whole device starts at its own byte 0, so the offset stands; UINT64_MAX leaves the end open.
  if (!fs::exists(*dir / "partition", ec)) return ByteRange{offset, UINT64_MAX};
  auto start = parse_decimal_u64(trim(read_first_line(*dir / "start")));
  auto size = parse_decimal_u64(trim(read_first_line(*dir / "size")));
  if (!start || !size) return ByteRange{offset, UINT64_MAX};
  // sysfs counts in 512-byte units whatever the disk's sector size. Start 2048, size 1000 and
  // offset 0 give 1048576 up to, not including, 1560576.
  return ByteRange{offset + *start * 512, offset + (*start + *size) * 512};
}

std::uint64_t loop_offset(std::string_view disk, const fs::path& sysfs) {
  if (!disk.starts_with("loop")) return 0;
  auto n = parse_decimal_u64(
      trim(read_first_line(sysfs / "block" / std::string(disk) / "loop" / "offset")));
  return n.value_or(0);
}

std::optional<fs::path> loop_backing_file(std::string_view disk, const fs::path& sysfs) {
  std::string file = backing_file_line(disk, sysfs);
  // The kernel appends " (deleted)" to the path of an unlinked file, and such a path no longer
  // leads to it.
  if (file.empty() || file.front() != '/' || file.ends_with(" (deleted)")) return std::nullopt;
  return fs::path(file);
}

bool loop_backing_file_deleted(std::string_view disk, const fs::path& sysfs) {
  return backing_file_line(disk, sysfs).ends_with(" (deleted)");
}

std::optional<LoopBacking> loop_backing(std::string_view disk) {
  // A slash would let the name reach beyond a single node directly in /dev.
  if (!disk.starts_with("loop") || disk.find('/') != std::string_view::npos) return std::nullopt;
  Fd fd(::open(("/dev/" + std::string(disk)).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct loop_info64 info {};
  // Fails when no file is bound to the loop device. The device and inode identify the backing file
  // even after its path was renamed.
  if (::ioctl(fd.get(), LOOP_GET_STATUS64, &info) != 0) return std::nullopt;
  const auto dev = static_cast<dev_t>(info.lo_device);
  return LoopBacking{{major(dev), minor(dev)}, info.lo_inode};
}

std::optional<DevNumber> block_device_at(const fs::path& node) { return block_rdev(node); }

std::optional<DevNumber> loop_backing_device(std::string_view disk,
                                             const std::optional<LoopBacking>& status,
                                             const fs::path& sysfs) {
  auto file = loop_backing_file(disk, sysfs);
  if (!file) return std::nullopt;
  struct stat st {};
  if (::stat(file->c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
  // The path may by now name another node, so it must match the device and inode the loop driver
  // holds. Without a status the path is taken as it stands.
  if (status && (DevNumber{major(st.st_dev), minor(st.st_dev)} != status->device ||
                 st.st_ino != status->inode)) {
    return std::nullopt;
  }
  return DevNumber{major(st.st_rdev), minor(st.st_rdev)};
}

std::optional<fs::path> device_node(DevNumber dev, std::string_view source, const fs::path& sysfs) {
  // The source is used only while it still names a node with this number; a missing node compares
  // unequal.
  if (source.starts_with("/dev/") && block_rdev(source) == dev) return fs::path(source);
  // A filesystem image mounted as it stands (a recorded system's card): its bytes are the
  // volume's.
  struct stat st {};
  if (source.starts_with("/") && ::stat(std::string(source).c_str(), &st) == 0 &&
      S_ISREG(st.st_mode)) {
    return fs::path(source);
  }
  auto name = kernel_name(dev, sysfs);
  if (!name) return std::nullopt;
  return fs::path("/dev") / *name;
}

bool is_removable_disk(std::string_view disk, const fs::path& sysfs) {
  auto dir = canonical_of(sysfs / "class" / "block" / std::string(disk));
  if (!dir) return false;
  if (read_first_line(*dir / "removable") == "1") return true;
  // USB disks often report removable as 0, so a step such as "usb2" or "mmc_host" in the resolved
  // path also counts.
  for (const auto& c : *dir) {
    std::string s = c.string();
    if (s.starts_with("usb") || s == "mmc_host") return true;
  }
  return false;
}

std::optional<FsIdentity> probe_filesystem(const fs::path& device_or_image) {
  std::unique_ptr<blkid_struct_probe, decltype(&blkid_free_probe)> pr(
      blkid_new_probe_from_filename(device_or_image.c_str()), &blkid_free_probe);
  if (!pr) return std::nullopt;
  blkid_probe_enable_superblocks(pr.get(), 1);
  blkid_probe_set_superblocks_flags(pr.get(),
                                    BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
  // Nonzero covers errors, nothing found, and conflicting signatures, so an ambiguous device gets
  // no identity.
  if (blkid_do_safeprobe(pr.get()) != 0) return std::nullopt;
  auto value = [&](const char* name) {
    const char* data = nullptr;
    std::size_t len = 0;
    // The data belongs to the probe, so it is copied out before the probe is freed.
    if (blkid_probe_lookup_value(pr.get(), name, &data, &len) != 0 || data == nullptr)
      return std::string();
    // len counts the terminating NUL.
    return std::string(data, len > 0 && data[len - 1] == '\0' ? len - 1 : len);
  };
  FsIdentity id{value("TYPE"), value("UUID"), value("LABEL")};
  // A label alone does not count as an identity.
  if (id.type.empty() && id.uuid.empty()) return std::nullopt;
  return id;
}

std::string fs_type_from_udev(DevNumber dev, const fs::path& udev_data) {
  auto text = read_whole_file(
      udev_data / ("b" + std::to_string(dev.major) + ":" + std::to_string(dev.minor)), 1 << 20);
  if (!text) return {};
  constexpr std::string_view kKey = "E:ID_FS_TYPE=";
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.starts_with(kKey)) return std::string(trim(line.substr(kKey.size())));
    // A last line without a newline ends the search; otherwise npos + 1 would wrap to 0 and the
    // same line be read forever.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

std::string decode_hex_escapes(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Needs all four characters: "MY\x20CARD" becomes "MY CARD", while a cut-off or non-hex escape
    // is kept as written.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
      int hi = hex_value(name[i + 2]), lo = hex_value(name[i + 3]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 3;
        continue;
      }
    }
    out += name[i];
  }
  return out;
}

std::optional<FsIdentity> identity_from_links(DevNumber dev, const fs::path& links) {
  auto find = [&](const char* folder) -> std::optional<std::string> {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(links / folder, ec)) {
      // Matches by device number, not by link target, so it does not matter which node name the
      // link uses.
      if (block_rdev(e.path()) == dev) return decode_hex_escapes(e.path().filename().string());
    }
    return std::nullopt;
  };
  auto uuid = find("by-uuid");
  auto label = find("by-label");
  if (!uuid && !label) return std::nullopt;
  // The links do not tell the type, so it stays empty.
  return FsIdentity{"", uuid.value_or(""), label.value_or("")};
}

// "1234-ABCD" gives 0x1234ABCD. With no type known, 16 hex digits without dashes are taken as
// NTFS: "0123456789ABCDEF" gives 0x89ABCDEF. Other UUIDs use their first eight digits; fewer than
// eight, or a non-hex character, give nullopt.
std::optional<std::uint32_t> serial_from_uuid(std::string_view fs_type, std::string_view uuid) {
  std::string hex;
  for (char c : uuid) {
    if (c == '-') continue;
    if (hex_value(c) < 0) return std::nullopt;
    hex += c;
  }
  // NTFS keeps a 64-bit serial; the system reports its lower half.
  bool ntfs = fs_type == "ntfs" || fs_type == "ntfs3" ||
              (fs_type.empty() && uuid.size() == 16 && hex.size() == 16);
  if (hex.size() < 8) return std::nullopt;
  std::string_view take = ntfs && hex.size() == 16 ? std::string_view(hex).substr(8)
                                                   : std::string_view(hex).substr(0, 8);
  std::uint32_t v = 0;
  for (char c : take) v = v * 16 + static_cast<std::uint32_t>(hex_value(c));
  return v;
}

}  // namespace kivo::platform

/*
 * Builds the list of block devices from sysfs and answers questions about one disk: its bus, its
 * removable flag and its lasting udev name. Both the listing and the bus lookup first resolve the
 * link under class/block, because the real folder's place in the device tree tells the parent disk
 * and the bus. Nothing is cached between calls, and an entry that can't be resolved is left out or
 * gives an empty answer.
 */
#include "platform/block_list.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "base/file_read.h"

namespace kivo::platform {

namespace fs = std::filesystem;

namespace {

std::optional<DevNumber> parse_dev(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  DevNumber d;
  // "8:17" splits at index 1 into major 8 and minor 17. The end-pointer check makes the major fill
  // everything before the colon, so "8x:17" is refused.
  auto a = std::from_chars(text.data(), text.data() + colon, d.major);
  auto b = std::from_chars(text.data() + colon + 1, text.data() + text.size(), d.minor);
  if (a.ec != std::errc() || b.ec != std::errc() || a.ptr != text.data() + colon) {
    return std::nullopt;
  }
  return d;
}

}  // namespace

std::vector<BlockDevice> list_block_devices(const fs::path& sysfs) {
  std::vector<BlockDevice> out;
  std::error_code ec;
  for (fs::directory_iterator it(sysfs / "class" / "block", ec), end; !ec && it != end;
       it.increment(ec)) {
    // Resolved, sdb1 becomes a folder inside sdb's own, which is what lets the parent folder name
    // the disk below.
    fs::path dir = fs::canonical(it->path(), ec);
    if (ec) {
      // The loop condition tests the same error code, so without this one device unplugged
      // meanwhile would end the whole listing.
      ec.clear();
      continue;
    }
    BlockDevice d;
    d.name = it->path().filename().string();
    d.dev = parse_dev(read_first_line(dir / "dev"));
    d.partition = fs::exists(dir / "partition", ec);
    d.disk = d.partition ? dir.parent_path().filename().string() : d.name;
    std::uint64_t sectors = 0;
    std::string size = read_first_line(dir / "size");
    // An empty or unreadable size leaves sectors at 0. sysfs counts in 512-byte units whatever the
    // disk's block size: 2048 gives 1 MiB.
    std::from_chars(size.data(), size.data() + size.size(), sectors);
    d.size_bytes = sectors * 512;
    if (!d.partition) {
      // A separate error code, so trouble in one disk's folder doesn't stop the outer loop.
      std::error_code inner;
      for (fs::directory_iterator c(dir, inner), e; !inner && c != e; c.increment(inner)) {
        if (c->is_directory(inner) && fs::exists(c->path() / "partition", inner)) {
          d.has_partitions = true;
          break;
        }
      }
    }
    out.push_back(std::move(d));
  }
  std::sort(out.begin(), out.end(),
            [](const BlockDevice& a, const BlockDevice& b) { return a.name < b.name; });
  return out;
}

std::string bus_of_disk(std::string_view disk, const fs::path& sysfs) {
  std::error_code ec;
  fs::path dir = fs::canonical(sysfs / "class" / "block" / std::string(disk), ec);
  if (ec) return "";
  bool usb = false, mmc = false, nvme = false, ata = false, virt = false, scsi = false;
  // One path can match several flags: USB and SATA disks also have a "target…" component. All are
  // gathered first, and the order of the returns below decides, with SCSI last.
  for (const auto& c : dir) {
    std::string s = c.string();
    usb = usb || s.starts_with("usb");
    mmc = mmc || s == "mmc_host";
    nvme = nvme || s == "nvme";
    // The digit is required so that "ata1" counts but "ata_port" does not.
    ata = ata || (s.starts_with("ata") && s.size() > 3 && s[3] >= '0' && s[3] <= '9');
    virt = virt || s.starts_with("virtio") || s == "xen" || s == "virtual";
    scsi = scsi || s.starts_with("target");
  }
  if (usb) return "USB";
  if (mmc) {
    // The card's own folder (…/mmc0:aaaa) says what kind of card it holds.
    std::string type = read_first_line(dir / "device" / "type");
    // Climbs from mmc0:aaaa/block/mmcblk0 two levels to mmc0:aaaa, where the same file lies.
    if (type.empty()) type = read_first_line(dir.parent_path().parent_path() / "type");
    return type == "SD" ? "SD" : "MMC";
  }
  if (nvme) return "NVMe";
  if (ata) return "SATA";
  if (virt) return "Virtual";
  if (scsi) return "SCSI";
  return "";
}

bool removable_media(std::string_view disk, const fs::path& sysfs) {
  return read_first_line(sysfs / "class" / "block" / std::string(disk) / "removable") == "1";
}

std::optional<fs::path> stable_device_path(std::string_view name, const fs::path& links) {
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(links / "by-id", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code inner;
    // Only the last part of the link's text is compared: "../../sdb1" matches "sdb1".
    fs::path target = fs::read_symlink(it->path(), inner);
    if (!inner && target.filename() == name) found.push_back(it->path());
  }
  if (found.empty()) return std::nullopt;
  // Prefer the names that tell the bus and the product ("usb-…", "mmc-…") over "wwn-…".
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    bool wa = a.filename().string().starts_with("wwn-");
    bool wb = b.filename().string().starts_with("wwn-");
    // Names of the same kind fall back to path order, so the choice doesn't depend on the order
    // the folder is read in.
    return wa != wb ? wb : a < b;
  });
  return found.front();
}

}  // namespace kivo::platform

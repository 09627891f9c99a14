// For tests of test-hook builds: a machine whose drive questions are answered from a recorded
// system, with one USB card reader holding a card whose volume is a real FAT or exFAT image.
// Plugging and pulling the card rewrites the recorded mount table.
#pragma once

#include <filesystem>
#include <string>

#include "testing/command.h"
#include "testing/temp_dir.h"
#include "volume/locate.h"

namespace kivo::main::testing {

class RecordedCard {
 public:
  explicit RecordedCard(kivo::testing::ImageKind kind = kivo::testing::ImageKind::kFat32,
                        std::string label = "LABEL", std::string serial_hex = "1234ABCD") {
    namespace fs = std::filesystem;
    fs::create_directories(root() / "dev/disk/by-id");
    made_ = kivo::testing::make_image(image(), kind, label, serial_hex, 40);
    fs::create_directories(mount_point());
    const std::string usb =
        "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/"
        "target6:0:0/6:0:0:0/block/";
    node("devices/pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1", "259:0", "0", false);
    node("devices/pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1/nvme0n1p2", "259:2", "", true);
    node(usb + "sdb", "8:16", "1", false);
    node(usb + "sdb/sdb1", "8:17", "", true);
    fs::create_symlink("../../sdb1", device_link());
    plug(true);
    volume::use_recorded_system(volume::RecordedSystemFiles{root() / "mountinfo", std::nullopt,
                                                            root() / "sys", root() / "dev/disk"});
  }
  ~RecordedCard() { volume::use_recorded_system(std::nullopt); }
  RecordedCard(const RecordedCard&) = delete;
  RecordedCard& operator=(const RecordedCard&) = delete;

  // Empty when the image was made; else why not (the test skips).
  const std::string& not_made() const { return made_; }
  std::filesystem::path root() const { return tmp_.path(); }
  std::filesystem::path image() const { return root() / "dev/sdb1"; }
  std::filesystem::path mount_point() const { return root() / "media/CARD"; }
  // The name the drive list gives the card's device.
  std::filesystem::path device_link() const {
    return root() / "dev/disk/by-id/usb-Generic_Card_Reader-0:0-part1";
  }
  // The card's mount appears in, or goes from, the mount table.
  void plug(bool mounted) {
    std::string table = "28 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n";
    if (mounted) {
      table += "40 28 8:17 / " + mount_point().string() + " rw,nosuid,nodev shared:300 - vfat " +
               image().string() + " rw\n";
    }
    kivo::testing::write_file(root() / "mountinfo", table);
  }

 private:
  void node(const std::string& devpath, const std::string& number, const std::string& removable,
            bool partition) {
    namespace fs = std::filesystem;
    fs::path sys = root() / "sys";
    fs::path dir = sys / devpath;
    fs::create_directories(dir);
    fs::create_directories(sys / "dev/block");
    fs::create_directories(sys / "class/block");
    fs::create_directory_symlink(dir, sys / "dev/block" / number);
    fs::create_directory_symlink(dir, sys / "class/block" / dir.filename());
    kivo::testing::write_file(dir / "dev", number + "\n");
    kivo::testing::write_file(dir / "size", "81920\n");
    if (partition) {
      kivo::testing::write_file(dir / "partition", "1\n");
    } else {
      kivo::testing::write_file(dir / "removable", removable + "\n");
    }
  }

  kivo::testing::TempDir tmp_;
  std::string made_;
};

}  // namespace kivo::main::testing

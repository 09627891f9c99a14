// A real FAT drive for tests: a FAT32 image mounted by the kernel's vfat driver (on a loop
// device) or else through FUSE (fusefat), as a card reader's card. Needs root and mkfs.vfat.
#pragma once

#include <filesystem>
#include <string>

namespace kivo::testing {

struct FatDrive {
  std::filesystem::path at;  // the mount point
  std::string why;           // why it is not mounted
  bool mounted = false;
  bool fuse = false;  // mounted through FUSE

  // Makes a 64 MiB image at `image` and mounts it at `where` (made when missing).
  FatDrive(const std::filesystem::path& image, std::filesystem::path where);
  ~FatDrive();
  FatDrive(const FatDrive&) = delete;
  FatDrive& operator=(const FatDrive&) = delete;
};

}  // namespace kivo::testing

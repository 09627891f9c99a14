// A real exFAT drive for tests: an image on a loop device, mounted by the kernel's driver or
// else by FUSE, as the desktop mounts a card. Needs root, loop devices and an exFAT mount.
#pragma once

#include <filesystem>
#include <string>

namespace kivo::testing {

struct ExfatDrive {
  std::filesystem::path at;  // the mount point
  std::string loop;          // the loop device
  std::string why;           // why it is not mounted
  bool mounted = false;

  // Makes a 32 MiB image at `image` and mounts it at `where` (made when missing).
  ExfatDrive(const std::filesystem::path& image, std::filesystem::path where);
  ~ExfatDrive();
  ExfatDrive(const ExfatDrive&) = delete;
  ExfatDrive& operator=(const ExfatDrive&) = delete;

  // Unmounts it and mounts it again at the same place: every inode is built afresh. False (and
  // `why`) when it could not be mounted again.
  bool remount();

 private:
  bool mount();
};

}  // namespace kivo::testing

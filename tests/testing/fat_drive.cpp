/*
 * Formats a FAT32 image and mounts it, by the kernel first and by fusefat if that fails, leaving
 * the outcome in `mounted`, `fuse` and `why`.
 */
#include "testing/fat_drive.h"

#include <unistd.h>

#include "testing/command.h"

namespace kivo::testing {

namespace fs = std::filesystem;

FatDrive::FatDrive(const fs::path& image, fs::path where) : at(std::move(where)) {
  fs::create_directories(at);
  if (::geteuid() != 0) {
    why = "needs root";
    return;
  }
  if (std::string e = make_image(image, ImageKind::kFat32, "FATCARD", "1234ABCD", 64); !e.empty()) {
    why = e;
    return;
  }
  const std::string img = shell_quote(image.string()), dir = shell_quote(at.string());
  // With -o loop, mount picks the loop device itself and umount releases it, so no device name is
  // kept for the destructor.
  mounted = run_command("mount -t vfat -o loop " + img + " " + dir).exit_code == 0;
  if (!mounted && have_tool("fusefat")) {
    fuse = mounted =
        run_command("fusefat -o rw+ " + img + " " + dir + " >/dev/null").exit_code == 0;
  }
  if (!mounted) why = "neither the kernel nor FUSE (fusefat) mounts FAT here";
}

FatDrive::~FatDrive() {
  if (mounted) run_command("umount " + shell_quote(at.string()));
}

}  // namespace kivo::testing

/*
 * Builds an exFAT image, attaches it to a loop device and mounts it, stopping at the first step
 * that fails with the reason in `why`. `loop` and `mounted` record how far it got, and the
 * destructor undoes those steps.
 */
#include "testing/exfat_drive.h"

#include <unistd.h>

#include "testing/command.h"

namespace kivo::testing {

namespace fs = std::filesystem;

namespace {
std::string q(const fs::path& p) { return shell_quote(p.string()); }
}  // namespace

ExfatDrive::ExfatDrive(const fs::path& image, fs::path where) : at(std::move(where)) {
  fs::create_directories(at);
  if (::geteuid() != 0 || !have_tool("mkfs.exfat")) {
    why = "needs root and mkfs.exfat";
    return;
  }
  auto made = run_command("truncate -s 32M " + q(image) + " && mkfs.exfat " + q(image));
  if (made.exit_code != 0) {
    why = made.output;
    return;
  }
  loop = command_output("losetup -f --show " + q(image));
  if (loop.empty()) {
    why = "no loop device to be had";
    return;
  }
  mounted = mount();
}

// Unmounting comes first, because a mounted filesystem keeps its loop device in use.
ExfatDrive::~ExfatDrive() {
  if (mounted) run_command("umount " + q(at));
  if (!loop.empty()) run_command("losetup -d " + loop);
}

bool ExfatDrive::mount() {
  // FUSE is tried only after the kernel mount has failed.
  const bool ok = run_command("mount -t exfat " + loop + " " + q(at)).exit_code == 0 ||
                  (have_tool("mount.exfat-fuse") &&
                   run_command("mount.exfat-fuse " + loop + " " + q(at)).exit_code == 0);
  if (!ok) why = "neither the kernel nor FUSE mounts exFAT here";
  return ok;
}

bool ExfatDrive::remount() {
  if (!mounted) return false;
  auto out = run_command("umount " + q(at));
  if (out.exit_code != 0) {
    // `mounted` stays true here, so the destructor tries the unmount again.
    why = "could not unmount it: " + out.output;
    return false;
  }
  mounted = mount();
  return mounted;
}

}  // namespace kivo::testing

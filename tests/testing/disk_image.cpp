/*
 * Creates a file of the wanted size and formats it with the mkfs tool for its kind, returning an
 * empty text on success.
 */
#include "testing/disk_image.h"

#include "testing/fixtures.h"

namespace kivo::testing {

std::string make_image(const std::filesystem::path& file, ImageKind kind, std::string_view label,
                       std::string_view serial_hex, int mib) {
  const char* tool = kind == ImageKind::kFat32 ? "mkfs.vfat" : "mkfs.exfat";
  // Checked first, so a missing tool is told apart from a failed format.
  if (!have_tool(tool)) return std::string(tool) + " is not installed";
  std::string q = shell_quote(file.string());
  std::string mkfs = kind == ImageKind::kFat32 ? "mkfs.vfat -F 32 -i " + shell_quote(serial_hex) +
                                                     " -n " + shell_quote(label) + " " + q
                                               : "mkfs.exfat -L " + shell_quote(label) + " " + q;
  // The size is set first because mkfs fits the filesystem to the file it finds.
  int rc = run_command("truncate -s " + std::to_string(mib) + "M " + q + " && " + mkfs);
  return rc == 0 ? "" : std::string(tool) + " failed";
}

}  // namespace kivo::testing

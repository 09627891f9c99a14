/*
 * Refuses folder paths that contain dot steps and answers whether one path lies below another.
 * check_root walks the text once, piece by piece, and returns either success or an invalid-input
 * error carrying text for the operator. The two containment tests pass straight on to the shared
 * path helpers and do not run check_root, so a caller who needs both answers has to ask for both.
 */
#include "dest/root_checks.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/path_below.h"
#include "base/text.h"

namespace kivo::dest {

namespace {

constexpr std::string_view kParentStep =
    "This folder path contains '..', which would put the footage somewhere else. Choose the "
    "folder again.";
constexpr std::string_view kCurrentStep =
    "This folder path contains '.', so it may not be the folder you can see. Choose the folder "
    "again.";

}  // namespace

Status check_root(const std::filesystem::path& path) {
  // Both separators count, so a name holding "\..\" is refused too, whatever the filesystem
  // makes of it.
  std::string text = path_text(path);
  bool current = false;
  std::size_t i = 0;
  // The bound is inclusive: after the last piece j is text.size(), so i becomes one more and the
  // loop ends.
  while (i <= text.size()) {
    std::size_t j = text.find_first_of("/\\", i);
    if (j == std::string::npos) j = text.size();
    std::string_view piece = std::string_view(text).substr(i, j - i);
    i = j + 1;
    if (piece == "..") return fail(Error::invalid_input(std::string(kParentStep)));
    // Only remembered, since a later ".." takes precedence: "./x/../y" gets the parent message.
    if (piece == ".") current = true;
  }
  if (current) return fail(Error::invalid_input(std::string(kCurrentStep)));
  return {};
}

bool path_within(const std::filesystem::path& root, const std::filesystem::path& path) {
  return lies_below(root, path);
}

bool path_at_or_within(const std::filesystem::path& root, const std::filesystem::path& path) {
  return at_or_below(root, path);
}

}  // namespace kivo::dest

#include "dest/root_checks.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"

namespace kivo::dest {

namespace {

constexpr std::string_view kParentStep =
    "This folder path contains '..', which would put the footage somewhere else. Choose the "
    "folder again.";
constexpr std::string_view kCurrentStep =
    "This folder path contains '.', so it may not be the folder you can see. Choose the folder "
    "again.";

// The lexical normal form: "/" for an absolute path, then its names; "." dropped, ".." taking
// the name before it away (or dropped at the root, kept at the start of a relative path).
std::vector<std::string> normal_form(const std::filesystem::path& p) {
  const std::string& s = p.native();
  std::vector<std::string> out;
  bool absolute = !s.empty() && s.front() == '/';
  if (absolute) out.emplace_back("/");
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string_view c = std::string_view(s).substr(i, j - i);
    i = j + 1;
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (!out.empty() && out.back() != ".." && out.back() != "/") {
        out.pop_back();
      } else if (out.empty() || out.back() == "..") {
        out.emplace_back("..");
      }
      continue;
    }
    out.emplace_back(c);
  }
  return out;
}

// Whether `root`'s normal form leads the path's, and whether the two are one.
std::pair<bool, bool> leads(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto r = normal_form(root);
  auto p = normal_form(path);
  if (r.size() > p.size()) return {false, false};
  for (std::size_t k = 0; k < r.size(); ++k) {
    if (r[k] != p[k]) return {false, false};
  }
  return {true, r.size() == p.size()};
}

}  // namespace

Status check_root(const std::filesystem::path& path) {
  // Both separators count, so a name holding "\..\" is refused too, whatever the filesystem
  // makes of it.
  std::string text = path_text(path);
  bool current = false;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t j = text.find_first_of("/\\", i);
    if (j == std::string::npos) j = text.size();
    std::string_view piece = std::string_view(text).substr(i, j - i);
    i = j + 1;
    if (piece == "..") return fail(Error::invalid_input(std::string(kParentStep)));
    if (piece == ".") current = true;
  }
  if (current) return fail(Error::invalid_input(std::string(kCurrentStep)));
  return {};
}

bool path_within(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto [leading, same] = leads(root, path);
  return leading && !same;
}

bool path_at_or_within(const std::filesystem::path& root, const std::filesystem::path& path) {
  return leads(root, path).first;
}

}  // namespace kivo::dest

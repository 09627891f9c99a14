#include "card/partial.h"

#include <cerrno>
#include <optional>
#include <vector>

#include "base/hash.h"
#include "base/text.h"
#include "platform/dir_list.h"

namespace kivo::card {

namespace fs = std::filesystem;

fs::path partial_name(const fs::path& dest_file) {
  if (!dest_file.has_filename()) return dest_file / kPartialSuffix;
  const std::string name = dest_file.filename().native();
  if (name.size() + kPartialSuffix.size() <= kMaxNameBytes) {
    fs::path out = dest_file;
    out += kPartialSuffix;
    return out;
  }
  std::string short_name = ".kivo-" + to_hex(xxh3_128(name.data(), name.size()));
  short_name += kPartialSuffix;
  return dest_file.parent_path() / short_name;
}

bool has_partial_suffix(std::string_view name) { return name.ends_with(kPartialSuffix); }

namespace {

// The name in the listing whose partial copy `partial` is.
std::optional<std::string> filed_as(const std::vector<platform::DirEntry>& entries,
                                    const std::string& partial) {
  for (const platform::DirEntry& e : entries) {
    if (e.error != 0 || e.type != platform::EntryType::kFile || e.name == partial) continue;
    if (partial_name(fs::path(e.name)).native() == partial) return e.name;
  }
  return std::nullopt;
}

}  // namespace

std::uint64_t clear_partial_copies(const fs::path& card_folder,
                                   const std::unordered_set<std::string>& keep,
                                   platform::FileSystem& files) {
  std::uint64_t removed = 0;
  std::vector<fs::path> stack{fs::path()};
  while (!stack.empty()) {
    fs::path rel = std::move(stack.back());
    stack.pop_back();
    const fs::path dir = rel.empty() ? card_folder : card_folder / rel;
    auto entries = platform::list_dir(dir);
    if (!entries) continue;
    for (const platform::DirEntry& e : *entries) {
      if (e.error != 0) continue;
      if (e.type == platform::EntryType::kFolder) {
        stack.push_back(rel / e.name);
        continue;
      }
      if (e.type != platform::EntryType::kFile || !has_partial_suffix(lossy_utf8(e.name))) {
        continue;
      }
      if (!keep.empty() && keep.contains(path_text(rel / e.name))) continue;
      const fs::path partial = dir / e.name;
      Status gone = files.remove(partial);
      if (gone) {
        ++removed;
        continue;
      }
      // A copy filed by a link and an unlink, cut before the unlink: the partial name is a
      // second name of the copy. That name goes; the copy meets the filing step as any file
      // found under its name, read back before it counts.
      if (gone.error().os_code != EMLINK) continue;
      auto target = filed_as(*entries, e.name);
      if (!target) continue;
      const fs::path copy = dir / *target;
      auto second =
          files.remove_second_name(partial, copy, !platform::keeps_file_identity(files, copy));
      if (second && *second) ++removed;
    }
  }
  return removed;
}

}  // namespace kivo::card

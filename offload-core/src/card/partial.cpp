#include "card/partial.h"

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
      if (files.remove(dir / e.name)) ++removed;
    }
  }
  return removed;
}

}  // namespace kivo::card

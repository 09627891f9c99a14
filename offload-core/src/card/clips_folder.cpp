/*
 * Walks a card folder with an explicit stack, sums the bytes of the files directly in each folder,
 * and picks the largest sum. The winner is then weighed against its siblings to decide whether
 * their parent is the better answer. Folders that cannot be listed leave no record.
 */
#include "card/clips_folder.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "card/partial.h"
#include "platform/dir_list.h"

namespace kivo::card {

namespace fs = std::filesystem;

namespace {

constexpr int kDeepestListed = 9;  // folders are visited down to depth 10

struct Visit {
  fs::path path;
  int depth = 0;
  std::optional<std::size_t> parent;  // index of the parent's record
};

struct FolderRecord {
  fs::path path;
  std::uint64_t direct_bytes = 0;
  std::optional<std::size_t> parent;
};

// Applied to files as well as folders, so the bytes of skipped files never count; the starting
// folder itself is not tested.
bool passed_over(const std::string& name) {
  return name.starts_with('.') || name == "_verification" || has_partial_suffix(name);
}

}  // namespace

fs::path find_clips_folder(const fs::path& card_folder) {
  std::vector<FolderRecord> records;
  std::vector<Visit> stack{{card_folder, 0, std::nullopt}};
  while (!stack.empty()) {
    Visit v = std::move(stack.back());
    stack.pop_back();
    auto entries = platform::list_dir(v.path, {.file_sizes = true});
    if (!entries) continue;
    // Holds because nothing else is appended before this record is pushed below, and a folder that
    // failed to list has queued no children.
    const std::size_t self = records.size();  // the index this folder's record will take
    FolderRecord rec{v.path, 0, v.parent};
    for (const platform::DirEntry& e : *entries) {
      if (e.error != 0 || passed_over(lossy_utf8(e.name))) continue;
      if (e.type == platform::EntryType::kFolder) {
        if (v.depth <= kDeepestListed) stack.push_back({v.path / e.name, v.depth + 1, self});
      } else if (e.type == platform::EntryType::kFile) {
        rec.direct_bytes += e.size;
      }
    }
    records.push_back(std::move(rec));
  }

  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // On a tie the later record wins: a child is recorded after its parent, so the deeper folder
    // is chosen.
    if (records[i].direct_bytes > 0 &&
        (!best || records[i].direct_bytes >= records[*best].direct_bytes)) {
      best = i;
    }
  }
  if (!best) return card_folder;
  const FolderRecord& top = records[*best];
  if (!top.parent) return top.path;

  std::size_t siblings = 0;
  bool all_similar = true;
  for (const FolderRecord& r : records) {
    if (r.parent != top.parent) continue;
    // The best folder counts itself, so two means at least one other. With a best of 100 bytes, a
    // sibling of 20 is similar (20 * 5 = 100) and one of 19 is not (95); a sibling with no direct
    // bytes also breaks the similarity.
    ++siblings;
    // Five times a sibling's bytes reach the best's; 128 bits so the product cannot wrap.
    if (static_cast<unsigned __int128>(r.direct_bytes) * 5 < top.direct_bytes) all_similar = false;
  }
  const FolderRecord& parent = records[*top.parent];
  if (siblings >= 2 && all_similar && parent.direct_bytes == 0) return parent.path;
  return top.path;
}

}  // namespace kivo::card

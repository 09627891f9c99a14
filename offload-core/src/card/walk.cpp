/*
 * Lists a card's files and empty folders with one depth-first loop that both public listing
 * functions share; they differ only in which output pointers they pass. Paths are built relative
 * to the root and sorted at the end, so the order does not depend on how the file system lists a
 * folder. The first folder or entry that cannot be read ends the walk, and the notes then name it.
 */
#include "card/walk.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/text.h"
#include "clips/media_kind.h"
#include "platform/dir_list.h"

namespace kivo::card {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 8> kSystemFolders = {
    ".Trashes",
    ".fseventsd",
    "$RECYCLE.BIN",
    ".Spotlight-V100",
    ".TemporaryItems",
    ".DocumentRevisions-V100",
    "System Volume Information",
    ".Trash",  // the desktop's trash on a removable drive, beside ".Trash-<uid>"
};

// The size check rejects a bare ".Trash-", which all_of would accept because it is true for an
// empty range. ".Trash-1000" matches, ".Trash-x" does not.
bool is_trash_of_user(std::string_view name) {
  constexpr std::string_view kPrefix = ".Trash-";
  if (name.size() <= kPrefix.size() || !iequals_ascii(name.substr(0, kPrefix.size()), kPrefix)) {
    return false;
  }
  return std::all_of(name.begin() + kPrefix.size(), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

constexpr std::size_t kNotCopiedNamed = 3;

// Walks with its own stack; relative paths go into `files` and `empty` when given.
Status walk(const fs::path& root, std::vector<fs::path>* files, std::vector<fs::path>* empty,
            WalkNotes* notes) {
  // The empty path stands for the root itself; all other entries are relative to it.
  std::vector<fs::path> stack{fs::path()};
  std::vector<fs::path> not_copied;
  while (!stack.empty()) {
    fs::path rel = std::move(stack.back());
    stack.pop_back();
    auto entries = platform::list_dir(rel.empty() ? root : root / rel);
    if (!entries) {
      if (notes) notes->unreadable = rel;
      return fail(std::move(entries.error()));
    }
    // This looks at the raw listing, so a folder holding only a link or only another folder is not
    // empty. The root is never recorded.
    if (empty && entries->empty() && !rel.empty()) empty->push_back(rel);
    for (const platform::DirEntry& e : *entries) {
      if (e.error != 0) {
        if (notes) notes->unreadable = rel / e.name;
        return fail(Error::system(e.error));
      }
      switch (e.type) {
        case platform::EntryType::kLink:
        case platform::EntryType::kSpecial:  // a FIFO or device would block or never end a copy
          if (notes) not_copied.push_back(rel / e.name);
          break;
        case platform::EntryType::kFolder:
          // An empty rel means the entry lies directly in the root; the same name deeper down is
          // walked. The break leaves only the switch, and the folder is not counted as not copied.
          if (rel.empty() && is_system_folder(lossy_utf8(e.name))) break;
          stack.push_back(rel / e.name);
          break;
        case platform::EntryType::kFile:
          if (files) files->push_back(rel / e.name);
          break;
      }
    }
  }
  if (files) std::stable_sort(files->begin(), files->end(), card_path_less);
  if (empty) std::stable_sort(empty->begin(), empty->end(), card_path_less);
  if (notes) {
    // The count is taken before the list is cut: five links give 5 here and three names below.
    notes->not_copied = not_copied.size();
    std::sort(not_copied.begin(), not_copied.end(), card_path_less);
    not_copied.resize(std::min(not_copied.size(), kNotCopiedNamed));
    notes->not_copied_first = std::move(not_copied);
  }
  return {};
}

}  // namespace

bool is_system_folder(std::string_view name) {
  if (is_trash_of_user(name)) return true;
  return std::any_of(kSystemFolders.begin(), kSystemFolders.end(),
                     [&](std::string_view s) { return iequals_ascii(name, s); });
}

// "A/B" comes before "A.B" because the first components "A" and "A.B" are compared, whereas in
// whole strings "." sorts before "/".
bool card_path_less(const fs::path& a, const fs::path& b) {
  auto ia = a.begin(), ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    // string_view compares through char_traits<char>, which orders bytes as unsigned.
    int c = std::string_view(ia->native()).compare(ib->native());
    if (c != 0) return c < 0;
  }
  // Reached when one path has run out. Equal paths answer false, as std::sort requires of its
  // comparison.
  return ia == a.end() && ib != b.end();
}

Result<std::vector<CardFile>> list_card_files(const fs::path& root, WalkNotes* notes) {
  std::vector<CardFile> files;
  WalkNotes found;
  auto* empty = notes ? &found.empty_folders : nullptr;
  auto s = walk(root, &files, empty, notes ? &found : nullptr);
  // Handed over before the error check, so a caller whose walk failed still learns which path was
  // unreadable.
  if (notes) *notes = std::move(found);
  if (!s) return fail(std::move(s.error()));
  return files;
}

Result<std::vector<fs::path>> list_empty_folders(const fs::path& root) {
  std::vector<fs::path> folders;
  if (auto s = walk(root, nullptr, &folders, nullptr); !s) return fail(std::move(s.error()));
  return folders;
}

bool is_media_path(const fs::path& p) {
  // A path ending in a slash has no filename, so "DCIM/clip.mp4/" is no media path.
  if (!p.has_filename()) return false;
  return clips::is_media_file(lossy_utf8(p.filename().native()));
}

}  // namespace kivo::card

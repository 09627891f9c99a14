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

bool is_trash_of_user(std::string_view name) {
  constexpr std::string_view kPrefix = ".Trash-";
  if (name.size() <= kPrefix.size() || !iequals_ascii(name.substr(0, kPrefix.size()), kPrefix)) {
    return false;
  }
  return std::all_of(name.begin() + kPrefix.size(), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

enum class Record { kFiles, kEmptyFolders };

// Walks with its own stack; relative paths go into `out`.
Status walk(const fs::path& root, Record what, std::vector<fs::path>* out) {
  std::vector<fs::path> stack{fs::path()};
  while (!stack.empty()) {
    fs::path rel = std::move(stack.back());
    stack.pop_back();
    auto entries = platform::list_dir(rel.empty() ? root : root / rel);
    if (!entries) return fail(std::move(entries.error()));
    if (what == Record::kEmptyFolders && entries->empty() && !rel.empty()) out->push_back(rel);
    for (const platform::DirEntry& e : *entries) {
      if (e.error != 0) return fail(Error::system(e.error));
      switch (e.type) {
        case platform::EntryType::kLink:
        case platform::EntryType::kSpecial:  // a FIFO or device would block or never end a copy
          break;
        case platform::EntryType::kFolder:
          if (rel.empty() && is_system_folder(lossy_utf8(e.name))) break;
          stack.push_back(rel / e.name);
          break;
        case platform::EntryType::kFile:
          if (what == Record::kFiles) out->push_back(rel / e.name);
          break;
      }
    }
  }
  std::stable_sort(out->begin(), out->end(), card_path_less);
  return {};
}

}  // namespace

bool is_system_folder(std::string_view name) {
  if (is_trash_of_user(name)) return true;
  return std::any_of(kSystemFolders.begin(), kSystemFolders.end(),
                     [&](std::string_view s) { return iequals_ascii(name, s); });
}

bool card_path_less(const fs::path& a, const fs::path& b) {
  auto ia = a.begin(), ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    // string_view compares through char_traits<char>, which orders bytes as unsigned.
    int c = std::string_view(ia->native()).compare(ib->native());
    if (c != 0) return c < 0;
  }
  return ia == a.end() && ib != b.end();
}

Result<std::vector<CardFile>> list_card_files(const fs::path& root) {
  std::vector<CardFile> files;
  if (auto s = walk(root, Record::kFiles, &files); !s) return fail(std::move(s.error()));
  return files;
}

Result<std::vector<fs::path>> list_empty_folders(const fs::path& root) {
  std::vector<fs::path> folders;
  if (auto s = walk(root, Record::kEmptyFolders, &folders); !s) return fail(std::move(s.error()));
  return folders;
}

bool is_media_path(const fs::path& p) {
  if (!p.has_filename()) return false;
  return clips::is_media_file(lossy_utf8(p.filename().native()));
}

}  // namespace kivo::card

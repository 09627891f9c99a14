// The card walk: every file an offload copies, sorted by path, and the card's empty folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/file_ops.h"

namespace kivo::card {

// One file of a card walk: its path relative to the card root.
using CardFile = std::filesystem::path;

// What one walk of a card met besides its files, so the offload need not walk it twice.
struct WalkNotes {
  // Links, the roots of other mounts, FIFOs, sockets and device nodes: never copied.
  std::uint64_t not_copied = 0;
  std::vector<std::filesystem::path> not_copied_first;  // the first few of them, sorted
  std::vector<std::filesystem::path> empty_folders;     // as list_empty_folders answers
  // When the walk failed: the folder or entry it could not read ("" for the root).
  std::optional<std::filesystem::path> unreadable;
};

// Every file below the card root, without the system folders that lie directly in the root,
// without links (or the roots of other mounts) and what lies behind them. Sorted by
// `card_path_less`. Fails as a whole on the first folder or entry that cannot be read.
Result<std::vector<CardFile>> list_card_files(const std::filesystem::path& root,
                                              WalkNotes* notes = nullptr);
// The folders below the root whose listing holds nothing at all, relative and sorted.
Result<std::vector<std::filesystem::path>> list_empty_folders(const std::filesystem::path& root);

// Component by component, each name as bytes; a path that leads the other comes first.
bool card_path_less(const std::filesystem::path& a, const std::filesystem::path& b);
// A folder name that the walk leaves out when it lies directly in the card root.
bool is_system_folder(std::string_view name);

// The card file's size, from metadata read when the caller needs it.
inline std::uint64_t card_file_size(const platform::FileStat& meta) { return meta.size; }
bool is_media_path(const std::filesystem::path& p);

}  // namespace kivo::card

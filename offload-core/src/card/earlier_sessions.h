// Earlier copies of a card on a destination: card folders whose ".card-id" names the card and
// whose journal still fits the card's files, with how they were filed and how far they got.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace kivo::card {

struct FoundSession {
  std::string client;
  std::string project;
  std::string date;
  std::string camera;
  std::string card;
  std::string label;
  std::string layout;            // canonical pattern
  std::string contents;          // as recorded; "full" when nothing is
  std::filesystem::path folder;  // relative to the destination root
  std::uint64_t files_done = 0;  // non-blank journal lines
  bool complete = false;
  // How its last run there ended, from its transfer log: "verified", "single", "failed", or
  // empty when the log does not say (a run limited to new files is not "verified").
  std::string verdict;
};

// The search limits: folders examined, and levels below the destination root listed.
inline constexpr std::uint64_t kMaxFoldersExamined = 40'000;
inline constexpr int kMaxListDepth = 6;

// The best earlier copy below `dest_root`: a complete one, else an unfinished one, else one
// with nothing copied yet; the first found of each kind. Links and folders whose name begins
// with "." are never entered, and nothing inside a card folder is looked at. `progress` is
// called for every entry looked at, on the destination and on the card.
std::optional<FoundSession> find_earlier_session(const std::filesystem::path& dest_root,
                                                 std::uint64_t identity,
                                                 const std::filesystem::path& card_root,
                                                 const std::function<void()>& progress = {});
// The same over the given card folders only (those the history recorded), without descent.
std::optional<FoundSession> earlier_session_at_layout(
    const std::filesystem::path& dest_root, const std::vector<std::filesystem::path>& candidates,
    std::uint64_t identity, const std::filesystem::path& card_root);

// True when more than half of the card folder's journal entries are still on the card with
// their recorded size and time, and when the journal is empty or cannot be read.
bool card_matches_journal(const std::filesystem::path& card_root,
                          const std::filesystem::path& card_folder, platform::FileSystem& fs,
                          const std::function<void()>& progress = {});
// Non-blank lines of a text file; 0 when it cannot be read or is not UTF-8.
std::uint64_t journal_line_count(const std::filesystem::path& file);

// The verdict a card folder's transfer log records, as FoundSession::verdict has it; the log is
// read no further than its first 1 MiB.
std::string recorded_verdict(const std::filesystem::path& card_folder);

// The journal file of a card folder.
std::filesystem::path journal_path(const std::filesystem::path& card_folder);

}  // namespace kivo::card

/*
 * Looks for card folders on a destination, by descent or from a given list, and turns each one
 * that belongs to the card into a FoundSession. Both searches check the root first, pass each
 * candidate through examine, and collect what it accepts in a Kept, which ranks copies by how far
 * they got and tells the search when to stop. The remaining functions each read one record of a
 * card folder, its journal or its transfer log, and answer with a default when that record cannot
 * be read.
 */
#include "card/earlier_sessions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "card/session_markers.h"
#include "dest/root_checks.h"
#include "journal/journal.h"

namespace kivo::card {

namespace fs = std::filesystem;

namespace {

// The status is that of the entry itself, so a link to a folder gives false, and so does a lookup
// that fails.
bool is_real_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

// A link counts as an entry even when its target is gone.
bool has_entry(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::optional<FoundSession> examine(const fs::path& root, const fs::path& folder,
                                    std::uint64_t identity, const fs::path& card_root,
                                    const std::function<void()>& progress = {}) {
  // The id is compared first because the journal check looks up files on the card for its entries;
  // folders of other cards are dismissed before that work.
  if (read_card_id(folder) != identity) return std::nullopt;
  if (!card_matches_journal(card_root, folder, platform::real_files(), progress))
    return std::nullopt;
  auto session = read_session_file(root, folder);
  if (!session) return std::nullopt;
  FoundSession f;
  f.client = session->client;
  f.project = session->project;
  f.date = session->date;
  f.camera = session->camera;
  f.card = session->card;
  f.label = session->label;
  f.layout = layout::layout_pattern(session->layout);
  f.contents = read_session_contents(folder);
  // Both paths are normalised so that "." and ".." parts cannot upset the comparison: root /mnt/d
  // and folder /mnt/d/x/../Acme/A001 give Acme/A001. A folder outside the root leaves the field
  // empty.
  if (dest::path_within(root, folder)) {
    f.folder = folder.lexically_normal().lexically_relative(root.lexically_normal());
  }
  f.files_done = journal_line_count(journal_path(folder));
  f.complete = has_entry(folder / kVerificationDir / kCompleteName);
  f.verdict = recorded_verdict(folder);
  return f;
}

// The first complete, unfinished and not-yet-started copy found.
struct Kept {
  std::optional<FoundSession> complete, unfinished, other;
  // True once a complete copy is kept: nothing found later can beat it.
  bool add(FoundSession f) {
    // The completion entry decides before the line count, so a complete copy whose journal cannot
    // be read, and so has files_done 0, still ranks as complete.
    if (f.complete) {
      if (!complete) complete = std::move(f);
    } else if (f.files_done > 0) {
      if (!unfinished) unfinished = std::move(f);
    } else if (!other) {
      other = std::move(f);
    }
    return complete.has_value();
  }
  // Moves the sessions out, so a Kept can be asked only once, as its last use.
  std::optional<FoundSession> answer() && {
    if (complete) return std::move(complete);
    if (unfinished) return std::move(unfinished);
    return std::move(other);
  }
};

}  // namespace

std::string recorded_verdict(const fs::path& card_folder) {
  constexpr std::size_t kRead = 1 << 20;
  // A plain file only: no link followed, and nothing that could block a read.
  const fs::path log = card_folder / kVerificationDir / "offload-log.txt";
  const int fd = ::open(log.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat st {};
  std::string text;
  // Checked on the open descriptor, so the file tested is the one read; anything but a plain file
  // leaves the text empty.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    text.resize(kRead);
    std::size_t got = 0;
    while (got < kRead) {
      const ssize_t n = ::read(fd, text.data() + got, kRead - got);
      if (n < 0 && errno == EINTR) continue;
      // A read error ends the loop like the end of the file does, and the text read up to then is
      // still searched.
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
  }
  ::close(fd);
  // The leading newline ties the match to the start of a line; the first such line in the text
  // decides.
  constexpr std::string_view kLine = "\nOverall: ";
  const std::size_t at = text.find(kLine);
  if (at == std::string::npos) return "";
  const std::string_view overall = std::string_view(text).substr(at + kLine.size());
  // The green line must match in full, newline included: a longer one, or one cut off by the read
  // limit, gives an empty verdict. The other two are matched by their beginnings.
  if (overall.starts_with("GREEN: verified - safe to format\n")) return "verified";
  if (overall.starts_with("AMBER:")) return "single";
  if (overall.starts_with("RED:")) return "failed";
  return "";
}

fs::path journal_path(const fs::path& card_folder) {
  return card_folder / kVerificationDir / journal::kJournalName;
}

bool card_matches_journal(const fs::path& card_root, const fs::path& card_folder,
                          platform::FileSystem& fs, const std::function<void()>& progress) {
  auto j = journal::load_journal(journal_path(card_folder), fs);
  // With no entries to compare, the card id that examine has already matched decides alone.
  if (!j || j->entries.empty()) return true;
  std::size_t still = 0;
  for (const auto& [key, entry] : j->entries) {
    if (journal::journal_has_file(*j, key, card_root / key)) ++still;
    if (progress) progress();
  }
  // Doubling avoids the rounding of a halved count: of 5 entries 3 are enough (6 > 5), while 2 of
  // 4 are not (4 > 4 fails).
  return 2 * still > j->entries.size();
}

std::uint64_t journal_line_count(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return 0;
  std::uint64_t count = 0;
  std::string line;
  // LF never occurs inside a UTF-8 sequence, so checking line by line checks the whole text.
  while (std::getline(in, line)) {
    // One bad line voids the whole count, including the good lines before it.
    if (!valid_utf8(line)) return 0;
    if (!trim(line).empty()) ++count;
  }
  // The normal end of the file also stops getline; only bad() tells a read error, after which a
  // partial count would mislead.
  if (in.bad()) return 0;
  return count;
}

std::optional<FoundSession> find_earlier_session(const fs::path& dest_root, std::uint64_t identity,
                                                 const fs::path& card_root,
                                                 const std::function<void()>& progress) {
  if (!dest::check_root(dest_root)) return std::nullopt;
  Kept kept;
  // Each folder waits with its depth, the root being 0; the one pushed last is listed next.
  std::vector<std::pair<fs::path, int>> stack = {{dest_root, 0}};
  std::uint64_t examined = 0;
  while (!stack.empty()) {
    // Taken by value, since the pop destroys the element it came from.
    auto [dir, depth] = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    // A listing that fails, at once or midway, ends this folder only; the search goes on with the
    // stack.
    for (; !ec && it != end; it.increment(ec)) {
      if (progress) progress();
      std::error_code entry_ec;
      if (!fs::is_directory(it->symlink_status(entry_ec)) || entry_ec) continue;
      const fs::path& sub = it->path();
      std::string name = lossy_utf8(sub.filename().native());
      if (name.starts_with('.') || name == kVerificationDir) continue;
      // Skipped names do not count towards the limit. Reaching it still returns the best copy
      // found so far.
      if (++examined > kMaxFoldersExamined) return std::move(kept).answer();
      if (is_real_dir(sub / kVerificationDir)) {
        if (auto f = examine(dest_root, sub, identity, card_root, progress);
            f && kept.add(std::move(*f))) {
          return std::move(kept).answer();
        }
      } else if (depth + 1 <= kMaxListDepth) {
        // Folders down to level 6 are listed, so a card folder can be found as deep as level 7.
        stack.emplace_back(sub, depth + 1);
      }
    }
  }
  return std::move(kept).answer();
}

std::optional<FoundSession> earlier_session_at_layout(const fs::path& dest_root,
                                                      const std::vector<fs::path>& candidates,
                                                      std::uint64_t identity,
                                                      const fs::path& card_root) {
  if (!dest::check_root(dest_root)) return std::nullopt;
  Kept kept;
  // The order of the candidates matters: among copies of the same kind the earlier one wins.
  for (const auto& c : candidates) {
    if (!dest::path_within(dest_root, c) || !is_real_dir(c / kVerificationDir)) continue;
    if (auto f = examine(dest_root, c, identity, card_root); f && kept.add(std::move(*f))) break;
  }
  return std::move(kept).answer();
}

}  // namespace kivo::card

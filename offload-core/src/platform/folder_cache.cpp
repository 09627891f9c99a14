#include "platform/folder_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace kivo::platform {

namespace {

// Enough for the folders a card's files lie in, walked in order, and the ones above them; a
// folder let go is reached and checked again when it is met again.
constexpr std::size_t kHeldFolders = 32;

Result<HeldBelow> held_from(Result<Fd> fd) {
  if (!fd) return fail(std::move(fd.error()));
  auto id = identity_of(fd->get());
  if (!id) return fail(std::move(id.error()));
  return HeldBelow{std::make_shared<const Fd>(std::move(*fd)), *id};
}

constexpr int kFolder = O_PATH | O_DIRECTORY;

}  // namespace

bool lies_below(std::string_view folder, std::string_view rel) {
  if (folder.empty()) return !rel.empty();
  return rel.size() > folder.size() && rel.starts_with(folder) && rel[folder.size()] == '/';
}

FolderCache::FolderCache(const HeldFolder& root, Openat2Call openat2)
    : b_{&root, openat2}, root_{root.fd, FolderIdentity{root.device, root.inode, root.mount_id}} {}

FolderCache::Start FolderCache::nearest(std::string_view rel, bool& exact) {
  std::lock_guard lk(mu_);
  exact = false;
  const Entry* best = nullptr;
  for (Entry& e : entries_) {
    if (e.rel == rel) {
      e.used = ++tick_;
      exact = true;
      return {e.folder, e.rel, generation_};
    }
    if (lies_below(e.rel, rel) && (best == nullptr || e.rel.size() > best->rel.size())) best = &e;
  }
  if (best == nullptr) return {root_, {}, generation_};
  return {best->folder, best->rel, generation_};
}

void FolderCache::keep(const std::string& rel, const HeldBelow& folder, std::uint64_t generation) {
  std::lock_guard lk(mu_);
  // Forgotten meanwhile: what was reached may be what the run just removed or renamed.
  if (generation != generation_) return;
  for (Entry& e : entries_) {
    if (e.rel == rel) return;  // another thread reached it first
  }
  if (entries_.size() >= kHeldFolders) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const Entry& a, const Entry& b) { return a.used < b.used; });
    entries_.erase(oldest);
  }
  entries_.push_back({rel, folder, ++tick_});
}

Result<HeldBelow> FolderCache::folder(std::string_view rel) {
  if (rel.empty()) return root_;
  bool exact = false;
  Start from = nearest(rel, exact);
  if (exact) return from.folder;
  const std::string_view rest = rel.substr(from.rel.empty() ? 0 : from.rel.size() + 1);
  auto got = held_from(open_below(b_, from.folder.fd->get(), from.rel, rest, kFolder));
  if (got) keep(std::string(rel), *got, from.generation);
  return got;
}

Result<HeldBelow> FolderCache::make(std::string_view rel) {
  if (rel.empty()) return root_;
  bool exact = false;
  Start from = nearest(rel, exact);
  if (exact) return from.folder;
  HeldBelow cur = std::move(from.folder);
  std::string at = std::move(from.rel);
  std::size_t pos = at.empty() ? 0 : at.size() + 1;
  while (pos < rel.size()) {
    std::size_t end = rel.find('/', pos);
    if (end == std::string_view::npos) end = rel.size();
    const std::string name(rel.substr(pos, end - pos));
    auto next = open_below(b_, cur.fd->get(), at, name, kFolder);
    if (!next && next.error().os_code == ENOENT) {
      // A link of that name makes mkdirat fail with EEXIST: the open names it.
      if (::mkdirat(cur.fd->get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
        return fail(Error::system(errno));
      }
      next = open_below(b_, cur.fd->get(), at, name, kFolder);
    }
    auto got = held_from(std::move(next));
    if (!got) return fail(std::move(got.error()));
    at = std::string(rel.substr(0, end));
    keep(at, *got, from.generation);
    cur = std::move(*got);
    pos = end + 1;
  }
  return cur;
}

void FolderCache::forget(std::string_view rel) {
  std::lock_guard lk(mu_);
  ++generation_;  // also when nothing is held there: a lookup of it may be on its way
  std::erase_if(entries_, [&](const Entry& e) { return e.rel == rel || lies_below(rel, e.rel); });
}

}  // namespace kivo::platform

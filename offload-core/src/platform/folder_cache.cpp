#include "platform/folder_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_system.h"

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

FolderCache::FolderCache(const HeldFolder& root, Openat2Call openat2)
    : b_{&root, openat2}, root_{root.fd, root.identity} {}

FolderCache::Start FolderCache::nearest(std::string_view rel, bool& exact) {
  std::lock_guard lk(mu_);
  exact = false;
  if (auto it = entries_.find(rel); it != entries_.end()) {
    it->second.used = ++tick_;
    exact = true;
    return {it->second.folder, it->first, generation_};
  }
  // The folders above it, the deepest first: the longest held one that holds it.
  for (std::size_t slash = rel.rfind('/'); slash != std::string_view::npos && slash > 0;
       slash = rel.rfind('/', slash - 1)) {
    if (auto it = entries_.find(rel.substr(0, slash)); it != entries_.end()) {
      return {it->second.folder, it->first, generation_};
    }
  }
  return {root_, {}, generation_};
}

void FolderCache::keep(const std::string& rel, const HeldBelow& folder, std::uint64_t generation) {
  std::lock_guard lk(mu_);
  // Forgotten meanwhile: what was reached may be what the run just removed or renamed.
  if (generation != generation_) return;
  if (entries_.contains(rel)) return;  // another thread reached it first
  if (entries_.size() >= kHeldFolders) {
    auto oldest = std::min_element(
        entries_.begin(), entries_.end(),
        [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
    entries_.erase(oldest);
  }
  entries_.emplace(rel, Entry{folder, ++tick_});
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

bool FolderCache::noted(const std::set<std::string, std::less<>>& set, std::string_view rel) {
  std::lock_guard lk(mu_);
  return set.contains(rel);
}

// What is noted stays noted while the folder is there (a forget lets go of it); the run renames
// or removes folders only where it flushes none.
Status FolderCache::flush_into(const HeldBelow& dir, std::string_view rel, std::string_view child) {
  // A flush needs a descriptor open for reading; "" reaches no name, only the folder itself.
  auto fd = open_below(b_, dir.fd->get(), rel, {}, O_RDONLY | O_DIRECTORY);
  if (!fd) return fail(std::move(fd.error()));
  if (Status s = sync_folder_fd(fd->get()); !s) return s;
  std::lock_guard lk(mu_);
  in_parent_.emplace(child);
  return {};
}

Status FolderCache::make_durable(std::string_view rel) {
  if (rel.empty() || noted(durable_, rel)) return {};
  // From the top down, each folder flushed into the one above it unless it was before.
  for (std::size_t end = 0; end != std::string_view::npos;) {
    end = rel.find('/', end == 0 ? 0 : end + 1);
    const std::string_view at = rel.substr(0, end);
    if (noted(in_parent_, at)) continue;
    const std::size_t slash = at.rfind('/');
    const std::string_view parent = slash == std::string_view::npos ? "" : at.substr(0, slash);
    auto dir = folder(parent);
    if (!dir) return fail(std::move(dir.error()));
    if (Status s = flush_into(*dir, parent, at); !s) return s;
  }
  std::lock_guard lk(mu_);
  durable_.emplace(rel);
  return {};
}

Result<HeldBelow> FolderCache::make(std::string_view rel) {
  if (rel.empty()) return root_;
  bool exact = false;
  Start from = nearest(rel, exact);
  if (exact) {
    if (Status s = make_durable(rel); !s) return fail(std::move(s.error()));
    return from.folder;
  }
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
      if (::mkdirat(cur.fd->get(), name.c_str(), 0755) == 0) {
        if (Status s = flush_into(cur, at, rel.substr(0, end)); !s)
          return fail(std::move(s.error()));
      } else if (errno != EEXIST) {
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
  if (Status s = make_durable(rel); !s) return fail(std::move(s.error()));
  return cur;
}

void FolderCache::forget(std::string_view rel) {
  std::lock_guard lk(mu_);
  ++generation_;  // also when nothing is held there: a lookup of it may be on its way
  auto gone = [&](std::string_view e) { return e == rel || lies_below_text(rel, e); };
  std::erase_if(entries_, [&](const auto& e) { return gone(e.first); });
  std::erase_if(in_parent_, gone);
  std::erase_if(durable_, gone);
}

}  // namespace kivo::platform

#include "reverify/archive_check.h"

#include "base/file_read.h"
#include "reverify/manifest_entries.h"
#include "verify/read_back.h"

namespace kivo::reverify {

namespace fs = std::filesystem;

namespace {

// Manifest paths are relative to the card folder: an absolute path or a ".." step would make
// the re-check read (and vouch for) a file outside the backup.
bool stays_inside(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// A link below the root leads out of the backup: what it points at is not the copy the
// manifest speaks of.
bool free_of_links(const fs::path& base, std::string_view path) {
  fs::path at = base;
  for (const fs::path& part : fs::path(path)) {
    if (part.empty() || part == ".") continue;
    at /= part;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(at, ec))) return false;
  }
  return true;
}

}  // namespace

Result<ArchiveCheck> check_archive_manifest(const fs::path& manifest,
                                            const std::optional<fs::path>& root,
                                            const ArchiveProgress& progress,
                                            const std::atomic<bool>& stop,
                                            platform::FileSystem& file_system) {
  auto text = read_utf8_file(manifest);
  if (!text) return fail(std::move(text.error()));
  auto entries = parse_manifest_entries(*text);
  if (!entries) return fail(std::move(entries.error()));

  fs::path base;
  if (root) {
    base = *root;
  } else {
    fs::path card_folder = manifest.parent_path().parent_path();
    base = card_folder.empty() ? fs::path(".") : card_folder;
  }

  ArchiveCheck out;
  out.total = entries->size();
  const StopFlag never_stop = new_stop_flag();
  std::uint64_t done = 0;
  for (const ManifestEntry& e : *entries) {
    if (stop.load()) return fail(Error::interrupted(std::string(kArchiveStopped)));
    if (progress) progress(done, out.total, e.path);
    ++done;
    if (!e.hash || !stays_inside(e.path) || !free_of_links(base, e.path)) {
      out.missing.push_back(e.path);
      continue;
    }
    // Once started, a file is read to its end: a stop is noticed between files.
    auto got = verify::hash_file_unbuffered(base / e.path, {}, never_stop, file_system, e.width);
    if (!got) {
      out.missing.push_back(e.path);
    } else if (got->hash == *e.hash) {
      ++out.verified;
    } else {
      out.mismatched.push_back(e.path);
    }
  }
  if (progress) progress(out.total, out.total, "");
  return out;
}

}  // namespace kivo::reverify

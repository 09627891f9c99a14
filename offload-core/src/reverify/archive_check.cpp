#include "reverify/archive_check.h"

#include <exception>

#include "base/channel.h"
#include "base/file_read.h"
#include "base/text.h"
#include "base/worker.h"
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

Error stopped() { return Error::interrupted(std::string(kArchiveStopped)); }

// Runs `job` on `worker` and waits for its answer while looking at `stop`. A stop sets `cancel`
// for the job to end by itself as soon as it can, lets the thread go wherever it is (a read
// from a drive that stopped answering may never return) and answers the stop.
template <class T>
Result<T> unless_stopped(Worker& worker, const std::atomic<bool>& stop, const StopFlag& cancel,
                         std::function<Result<T>()> job) {
  using Channel = OneShot<Result<T>>;
  auto [tx, rx] = Channel::make();
  auto sender = std::make_shared<typename Channel::Sender>(std::move(tx));
  const bool posted = worker.post([sender, job = std::move(job)] {
    try {
      sender->send(job());
    } catch (const std::exception& e) {
      sender->send(fail(Error::other(e.what())));
    } catch (...) {
      sender->send(fail(Error::other("the archive check ended unexpectedly")));
    }
  });
  if (!posted) return fail(Error::other("could not start the archive check"));
  for (;;) {
    Result<T> answer = fail(Error::other("the archive check ended unexpectedly"));
    if (rx.recv_for(kPollStep, &answer) != Channel::Got::kTimeout) return answer;
    if (stop.load()) {
      cancel->store(true);
      worker.abandon();
      return fail(stopped());
    }
  }
}

// The manifest's text, read through the file seam; the read ends early once `cancel` is set.
Result<std::string> read_manifest(platform::FileSystem& fs, const fs::path& manifest,
                                  const StopFlag& cancel) {
  auto file = fs.open_read(manifest);
  if (!file) return fail(std::move(file.error()));
  std::string text;
  constexpr std::size_t kChunk = 1 << 20;
  for (;;) {
    if (is_set(cancel)) return fail(stopped());
    const std::size_t had = text.size();
    text.resize(had + kChunk);
    auto n = (*file)->read(reinterpret_cast<std::byte*>(text.data() + had), kChunk);
    if (!n) return fail(std::move(n.error()));
    text.resize(had + *n);
    if (*n == 0) break;
  }
  if (!valid_utf8(text)) return fail(Error::other(kNotUtf8));
  return text;
}

}  // namespace

Result<ArchiveCheck> check_archive_manifest(const fs::path& manifest,
                                            const std::optional<fs::path>& root,
                                            const ArchiveProgress& progress,
                                            const std::atomic<bool>& stop,
                                            std::shared_ptr<platform::FileSystem> file_system) {
  // Every read runs on this worker while the caller looks at the stop switch, so a stop ends
  // the check wherever it is: in the manifest, between files or inside one.
  Worker worker;
  const StopFlag cancel = new_stop_flag();
  auto entries = unless_stopped<std::vector<ManifestEntry>>(
      worker, stop, cancel,
      [file_system, manifest, cancel]() -> Result<std::vector<ManifestEntry>> {
        auto text = read_manifest(*file_system, manifest, cancel);
        if (!text) return fail(std::move(text.error()));
        return parse_manifest_entries(*text);
      });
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
  std::uint64_t done = 0;
  for (const ManifestEntry& e : *entries) {
    if (stop.load()) return fail(stopped());
    if (progress) progress(done, out.total, e.path);
    ++done;
    if (!e.hash || !stays_inside(e.path) || !free_of_links(base, e.path)) {
      out.missing.push_back(e.path);
      continue;
    }
    auto got = unless_stopped<verify::UnbufferedHash>(
        worker, stop, cancel, [file_system, path = base / e.path, cancel, width = e.width] {
          return verify::hash_file_unbuffered(path, {}, cancel, *file_system, width);
        });
    if (!got && got.error().kind == ErrorKind::kInterrupted) return fail(std::move(got.error()));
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

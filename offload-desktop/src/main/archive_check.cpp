/*
 * Re-checks a card that was offloaded earlier: a picked path leads to its manifest, the one check
 * slot is claimed, and reverify compares the listed files while its sink feeds progress events to
 * the application handle. The outcome becomes a ManifestCheck, which the command body turns into
 * JSON. The slot must be held before the shared stop switch is cleared.
 */
#include "main/archive_check.h"

#include <system_error>

#include "base/text.h"
#include "main/run_registry.h"
#include "reverify/archive_check.h"

namespace kivo::main {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kListedPaths = 200;

// Follows symbolic links, as fs::status does. A status error counts as no file; whatever exists
// and is no directory passes, a FIFO included.
bool is_file(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

std::vector<std::string> first_paths(std::vector<std::string> list) {
  if (list.size() > kListedPaths) list.resize(kListedPaths);
  return list;
}

}  // namespace

std::optional<fs::path> find_manifest(const fs::path& path) {
  for (const fs::path& p : {path, path / "_verification" / "manifest.mhl", path / "manifest.mhl"}) {
    if (is_file(p)) return p;
  }
  return std::nullopt;
}

void emit_archive_progress(App* app, std::uint64_t done, std::uint64_t total,
                           const std::string& file) {
  if (app) app->emit("archive-progress", dump(to_json(ArchiveProgress{done, file, total})));
}

Result<ManifestCheck> check_archive_work(const fs::path& path, const std::shared_ptr<App>& app,
                                         std::shared_ptr<platform::FileSystem> fs) {
  auto manifest = find_manifest(path);
  if (!manifest) return fail(Error::invalid_input(std::string(kNoManifest)));
  // Claimed after the lookup, so a wrong pick leaves slot and switch alone. `end` is built only
  // once the claim succeeded: a refused call must not free the slot of the running one.
  if (!begin_archive_check()) return fail(Error::invalid_input(std::string(kArchiveCheckRunning)));
  struct End {
    ~End() { end_archive_check(); }
  } end;

  archive_stop().store(false);
  auto sink = [a = app.get()](std::uint64_t done, std::uint64_t total, const std::string& file) {
    emit_archive_progress(a, done, total, file);
  };
  auto result = reverify::check_archive_manifest(*manifest, std::nullopt, sink, archive_stop(),
                                                 std::move(fs));
  if (!result) {
    Error e = std::move(result.error());
    if (e.kind == ErrorKind::kInterrupted) e.text = "[stopped] " + e.text;
    return fail(std::move(e));
  }
  ManifestCheck check;
  check.manifest = path_text(*manifest);
  check.total = result->total;
  check.verified = result->verified;
  // Counted before the lists are moved and cut: 250 missing files give missing_count 250 and 200
  // paths.
  check.mismatched_count = result->mismatched.size();
  check.missing_count = result->missing.size();
  check.mismatched = first_paths(std::move(result->mismatched));
  check.missing = first_paths(std::move(result->missing));
  return check;
}

Result<OrderedJson> check_archive(const Args& args, const Call& call) {
  auto check =
      check_archive_work(fs::path(args.text("path")), call.app, platform::default_file_system());
  if (!check) return fail(std::move(check.error()));
  return to_json(*check);
}

}  // namespace kivo::main

/*
 * Replaces the AppImage the process runs from with a newer signed one, and starts it. Control goes
 * from the manifest, parsed into an UpdateOffer, through the version comparison and the signed
 * comment to the download, then to the file's signature and the rename; a failure on the way
 * returns its error and the later steps do not run. install_update fetches the manifest again and
 * does not take the offer check_update returned, so the two share only the options and $APPIMAGE.
 * The download stays in a temporary file until the rename, so the installed program is unchanged
 * up to that point.
 */
#include "update/self_update.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/text.h"
#include "net/http_client.h"
#include "update/minisign.h"
#include "update/update_check.h"

extern char** environ;

namespace kivo::update {

namespace {

constexpr long kManifestSeconds = 20;
constexpr long kDownloadStallSeconds = 30;
// Bytes gathered before a progress event goes out: 262144. Chunks of 100 KiB give one event of 300
// KiB at the third chunk, not three events.
constexpr std::uint64_t kProgressStep = 256u << 10;
constexpr char kPlatform[] = "linux-x86_64";

Result<UpdateOffer> fetch_offer(const UpdateOptions& options) {
  auto client = net::http_client(kManifestSeconds);
  if (!client) return fail(client.error());
  net::HttpRequest req;
  req.url = options.manifest_url;
  auto res = client->send(req);
  if (!res) return fail(res.error());
  if (res->status < 200 || res->status > 299) {
    return fail(Error::other(net::status_error(res->status)));
  }
  auto offer = parse_update_manifest(res->body);
  if (!offer) return fail(Error::other("the update manifest is not readable"));
  return *offer;
}

// The flags let the same code sync a file and, with O_DIRECTORY, a folder.
Status fsync_path(const std::filesystem::path& p, int flags) {
  int fd = open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return fail(Error::system(errno));
  int rc = fsync(fd);
  // close() may overwrite errno, so the value fsync left is kept first.
  int e = errno;
  close(fd);
  if (rc != 0) return fail(Error::system(e));
  return {};
}

// Removes the temporary file on every way out unless released.
struct TempFile {
  // Empty means released: install_update clears it once the file has become the AppImage.
  std::filesystem::path path;
  ~TempFile() {
    if (!path.empty()) unlink(path.c_str());
  }
};

}  // namespace

std::optional<UpdateOffer> parse_update_manifest(std::string_view body) {
  using Json = nlohmann::json;
  // With exceptions off, broken JSON comes back as a discarded value instead of a throw.
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto text = [](const Json& o, const char* key) -> std::optional<std::string> {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto version = text(j, "version");
  if (!version) return std::nullopt;
  UpdateOffer o;
  o.version = std::string(trim(*version));
  // is_version_text accepts empty text, so emptiness is tested separately.
  if (o.version.empty() || !is_version_text(o.version)) return std::nullopt;
  // Notes are optional: missing or not a string, they become empty and the offer still stands.
  o.notes = text(j, "notes").value_or("");
  auto platforms = j.find("platforms");
  if (platforms == j.end() || !platforms->is_object()) return std::nullopt;
  auto mine = platforms->find(kPlatform);
  if (mine == platforms->end() || !mine->is_object()) return std::nullopt;
  auto url = text(*mine, "url");
  auto sig = text(*mine, "signature");
  if (!url || !url->starts_with("https://") || !sig || sig->empty()) return std::nullopt;
  o.url = *url;
  o.signature = *sig;
  return o;
}

std::optional<std::string> signed_version(std::string_view comment) {
  constexpr std::string_view kField = "version:";
  std::optional<std::string> found;
  while (!comment.empty()) {
    std::size_t end = comment.find_first_of(" \t");
    std::string_view field = comment.substr(0, end);
    // The last field has no separator after it; removing the whole rest ends the loop. Two
    // separators in a row only yield an empty field, which is skipped.
    comment.remove_prefix(end == std::string_view::npos ? comment.size() : end + 1);
    if (!field.starts_with(kField)) continue;
    // A second version field makes the comment ambiguous, even when both name the same version.
    if (found) return std::nullopt;
    found = std::string(field.substr(kField.size()));
  }
  if (found && (found->empty() || !is_version_text(*found))) return std::nullopt;
  return found;
}

std::optional<std::filesystem::path> running_appimage() {
  const char* p = std::getenv("APPIMAGE");
  if (!p || !*p) return std::nullopt;
  std::filesystem::path path(p);
  // A relative path would depend on the current directory, so it counts as no AppImage.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

Result<std::optional<UpdateOffer>> check_update(const UpdateOptions& options) {
  if (!running_appimage()) return fail(Error::other(kNoInstaller));
  auto offer = fetch_offer(options);
  if (!offer) return fail(offer.error());
  // Not newer is a success holding no offer; errors are kept for a check that could not be made.
  if (!is_newer(offer->version, options.current_version)) return std::nullopt;
  return std::optional<UpdateOffer>(std::move(*offer));
}

Status install_update(const UpdateOptions& options, const DownloadEvents& events) {
  // An unset callback counts as not busy.
  auto busy = [&] { return options.busy && options.busy(); };
  if (busy()) return fail(Error::other(kWorkRunning));
  auto target = running_appimage();
  if (!target) return fail(Error::other(kNoInstaller));
  auto key = read_public_key(options.public_key);
  if (!key) return fail(key.error());
  auto offer = fetch_offer(options);
  if (!offer) return fail(offer.error());
  if (!is_newer(offer->version, options.current_version)) {
    return fail(Error::other("the update on offer (" + offer->version +
                             ") is not newer than this version (" + options.current_version + ")"));
  }
  auto sig = read_signature(offer->signature);
  if (!sig) return fail(sig.error());
  // The manifest could come from anyone: only the signed comment says which version this is,
  // and it must be the one on offer, which is newer (above).
  if (auto ok = verify_trusted_comment(*key, *sig); !ok) return ok;
  auto signed_as = signed_version(sig->trusted_comment);
  if (!signed_as) {
    return fail(Error::other("the update's signature names no version, so it is not installed"));
  }
  // Compared as text, not as numbers: "0.8" and "0.8.0" parse to the same triple but do not match
  // here.
  if (*signed_as != offer->version) {
    return fail(Error::other("the update is signed as version " + *signed_as +
                             ", not as the version on offer (" + offer->version +
                             "), so it is not installed"));
  }

  // Beside the AppImage, so that the rename stays on one file system.
  std::string name = (target->parent_path() / ".kivo-update-XXXXXX").string();
  // mkostemp writes the chosen name over the X's in `name`, so the path must be taken from it
  // afterwards. The file is created with mode 0600.
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail(Error::system(errno));
  close(fd);
  // From here on, each early return removes the file through the destructor.
  TempFile temp{name};

  auto client = net::http_client(kDownloadStallSeconds);
  if (!client) return fail(client.error());
  bool told_start = false;
  std::uint64_t pending = 0;
  auto got = client->download(
      offer->url, temp.path,
      [&](std::optional<std::uint64_t> total, std::uint64_t chunk) {
        if (!told_start) {
          told_start = true;
          if (events.started) events.started(total);
        }
        // Progress reports the bytes since the last event, not a running total; a listener adds
        // them up.
        pending += chunk;
        if (pending >= kProgressStep && events.progress) {
          events.progress(pending);
          pending = 0;
        }
      },
      options.max_download_bytes);
  if (!got && got.error().kind == ErrorKind::kInvalidInput) {
    return fail(Error::other(kUpdateTooLarge));  // the temporary file goes with `temp`
  }
  if (!got) return fail(got.error());
  // A download that delivered no chunk never reached the callback, so the start is told here,
  // without a length.
  if (!told_start && events.started) events.started(std::nullopt);
  if (pending > 0 && events.progress) events.progress(pending);
  if (events.finished) events.finished();

  // `finished` has already been sent: it says the bytes are there, not that they check out.
  if (auto ok = verify_file(*key, *sig, temp.path); !ok) return ok;
  // Asked again because work may have started during the download.
  if (busy()) return fail(Error::other(kWorkRunning));
  if (chmod(temp.path.c_str(), 0755) != 0) return fail(Error::system(errno));
  // The contents must be on disk before the rename; otherwise a crash could leave the AppImage's
  // name on a file with missing data.
  if (auto ok = fsync_path(temp.path, O_RDONLY); !ok) return ok;
  if (rename(temp.path.c_str(), target->c_str()) != 0) return fail(Error::system(errno));
  // The temporary name is gone after the rename, so the destructor must not unlink it. The folder
  // sync that follows makes the rename durable; its failure is ignored because the swap has
  // already happened.
  temp.path.clear();
  (void)fsync_path(target->parent_path(), O_RDONLY | O_DIRECTORY);
  return {};
}

Status relaunch_appimage(const std::vector<std::string>& args) {
  auto exe = running_appimage();
  if (!exe) return fail(Error::other(kNoInstaller));
  std::vector<std::string> all{exe->string()};
  all.insert(all.end(), args.begin(), args.end());
  // These pointers lead into the strings of `all`, so `all` must be complete before they are taken
  // and stay unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number itself and does not set errno for it. Success means the
  // child was started; nothing here waits for it.
  int rc = posix_spawn(&pid, exe->c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return fail(Error::system(rc));
  return {};
}

}  // namespace kivo::update

// The self-update: the signed manifest, the download, the signature check and the swap of the
// running AppImage. Nothing downloaded is used before both of its signatures check out against
// the built-in key, and nothing is replaced while work that an update would cut short runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/product.h"
#include "net/endpoints.h"
#include "update/update_key.h"

namespace kivo::update {

inline constexpr char kNoInstaller[] = "no installer";
inline constexpr char kWorkRunning[] = "an offload is running - update when it has finished";
inline constexpr std::uint64_t kMaxUpdateBytes = std::uint64_t{1} << 30;
inline constexpr char kUpdateTooLarge[] =
    "the update is larger than 1 GiB, so its download was stopped and nothing of it was kept";

// What the manifest offers for this platform.
struct UpdateOffer {
  std::string version;    // trimmed version text
  std::string notes;      // release notes, may be empty
  std::string url;        // https only
  std::string signature;  // the minisign signature file, as base64 or as text
};

// {"version", "notes", "platforms": {"linux-x86_64": {"url", "signature"}}}; none when any of
// the required parts is missing or malformed.
std::optional<UpdateOffer> parse_update_manifest(std::string_view body);

struct UpdateOptions {
  std::string public_key = update::kUpdatePublicKey;
  std::string current_version = kivo::kVersion;
  std::string manifest_url = net::kUpdateEndpoint;
  // True while work runs that an update must not interrupt; asked before the download and
  // again just before the program is replaced.
  std::function<bool()> busy;
  // A download past this is stopped with kUpdateTooLarge (the text names the default).
  std::uint64_t max_download_bytes = kMaxUpdateBytes;
};

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> length)> started;
  std::function<void(std::uint64_t chunk)> progress;
  std::function<void()> finished;
};

// The version a trusted comment names: its one "version:X.Y.Z" field (fields are separated by
// blanks or tabs, as minisign writes its own); none when it names none, or more than one.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// The AppImage this process runs from ($APPIMAGE), or none.
std::optional<std::filesystem::path> running_appimage();

// The offered update when it is newer than this version, else none. "no installer" when the
// program does not run from an AppImage.
Result<std::optional<UpdateOffer>> check_update(const UpdateOptions& options);

// Downloads the newer update beside the AppImage, checks its signature and renames it over the
// AppImage. Refuses while `busy`, outside an AppImage, for a version that is not newer, and
// before the download when the signed trusted comment does not name the version on offer (the
// manifest's version is not signed; the comment is).
Status install_update(const UpdateOptions& options, const DownloadEvents& events);

// Starts the AppImage (the updated one after an install) with these arguments.
Status relaunch_appimage(const std::vector<std::string>& args);

}  // namespace kivo::update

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
#include "main/app_config.h"
#include "main/endpoints.h"

namespace kivo::update {

inline constexpr char kNoInstaller[] = "no installer";
inline constexpr char kWorkRunning[] = "an offload is running - update when it has finished";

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
  std::string public_key = main::kUpdatePublicKey;
  std::string current_version = main::kVersion;
  std::string manifest_url = main::kUpdateEndpoint;
  // True while work runs that an update must not interrupt; asked before the download and
  // again just before the program is replaced.
  std::function<bool()> busy;
};

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> length)> started;
  std::function<void(std::uint64_t chunk)> progress;
  std::function<void()> finished;
};

// The AppImage this process runs from ($APPIMAGE), or none.
std::optional<std::filesystem::path> running_appimage();

// The offered update when it is newer than this version, else none. "no installer" when the
// program does not run from an AppImage.
Result<std::optional<UpdateOffer>> check_update(const UpdateOptions& options);

// Downloads the newer update beside the AppImage, checks its signature and renames it over the
// AppImage. Refuses while `busy`, outside an AppImage, and for a version that is not newer.
Status install_update(const UpdateOptions& options, const DownloadEvents& events);

// Starts the AppImage (the updated one after an install) with these arguments.
Status relaunch_appimage(const std::vector<std::string>& args);

}  // namespace kivo::update

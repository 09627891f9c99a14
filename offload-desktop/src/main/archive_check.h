// The work behind `check_archive`: finds the manifest of an earlier offload, re-checks every file
// it lists with "archive-progress" events, and answers the `ManifestCheck`. One re-check at a
// time: they share the process's one stop switch.
#pragma once

#include <filesystem>
#include <memory>

#include "base/error.h"
#include "main/answers.h"
#include "main/args.h"
#include "main/call.h"
#include "platform/file_system.h"

namespace kivo::main {

inline constexpr std::string_view kNoManifest =
    "no checksum manifest found - pick the card folder that Kivo offloaded (it contains a "
    "_verification folder with manifest.mhl)";
inline constexpr std::string_view kArchiveCheckRunning = "an archive check is already running";

// The picked file itself, else <path>/_verification/manifest.mhl, else <path>/manifest.mhl.
std::optional<std::filesystem::path> find_manifest(const std::filesystem::path& path);

// One "archive-progress" event; none without an application handle.
void emit_archive_progress(App* app, std::uint64_t done, std::uint64_t total,
                           const std::string& file);

// The lists keep their first 200 paths; the counts keep the full numbers.
Result<ManifestCheck> check_archive_work(const std::filesystem::path& path,
                                         const std::shared_ptr<App>& app,
                                         std::shared_ptr<platform::FileSystem> fs);

// The command's body: arguments "window" and "path".
Result<OrderedJson> check_archive(const Args& args, const Call& call);

}  // namespace kivo::main

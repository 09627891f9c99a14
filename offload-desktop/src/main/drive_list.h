// The tray of attached drives: each drive's kind, camera, wrap state and serial, without the
// drives the operator hid.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "camera/registry.h"
#include "main/answers.h"
#include "main/args.h"
#include "main/call.h"
#include "volume/drive_list.h"

namespace kivo::main {

// (a camera signature was found, the camera's label unless it is "Source_01").
std::pair<bool, std::optional<std::string>> drive_camera_cached(
    const std::string& root, const camera::CameraRegistry& registry, bool card_like,
    std::uint64_t total_bytes);

bool drive_not_hidden(const std::vector<std::string>& hidden_keys, const DriveInfo& info);
std::optional<DriveInfo> drive_entry(const volume::VolumeEntry& row,
                                     const camera::CameraRegistry& registry,
                                     const std::vector<std::string>& hidden_keys);
std::vector<DriveInfo> build_drive_list(const std::vector<volume::VolumeEntry>& rows,
                                        const camera::CameraRegistry& registry,
                                        const std::vector<std::string>& hidden_keys);
std::vector<DriveInfo> drives_work();

Result<OrderedJson> drives_command(const Args& args, const Call& call);

}  // namespace kivo::main

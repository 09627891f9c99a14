// Wrapping, unwrapping and ejecting cards for the page, each step written to "wrap.log".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "main/args.h"
#include "main/call.h"
#include "main/wrap_log.h"
#include "platform/udisks.h"
#include "volume/locate.h"
#include "volume/wrap.h"

namespace kivo::main {

// The data folder's copies of card starts, and the system's disk service.
volume::WrapPlace default_wrap_place();

// Wraps a card that reads as a normal card (never unwraps one) and answers the handle to unwrap
// it by: the card's volume device, under which the drive list shows the unmounted card. A drive
// that a run in flight reads or writes is refused, as the eject refuses it.
Result<std::string> wrap_card_work(const std::string& path, bool no_backup,
                                   const volume::WrapPlace& place = default_wrap_place());
// Restores a card that reads as wrapped; `handle` is the card's device or its mount point. The
// not-backed-up marker is then removed wherever the device is mounted, `pause` between tries.
Status unwrap_card_work(const std::string& handle,
                        const volume::WrapPlace& place = default_wrap_place(),
                        const MarkerPause& pause = marker_pause());
// Refuses a drive that a run in flight reads or writes, and the system drive.
Status eject_drive_work(const std::string& path, const platform::UdisksBus& bus = {},
                        const volume::SystemView& view = volume::live_view());

// The not-backed-up marker's eight lines.
std::string blackbox_marker_text(std::int64_t epoch_secs, const std::string& machine,
                                 std::uint64_t clips, std::uint64_t bytes);
// The wrap work of a command.
using WrapJob = std::function<Result<std::string>()>;
// What `fake_format_card_no_backup` does around the wrap: the marker first, once the drive and
// the card's start allow the wrap; afterwards, however the wrap ends (also when it throws), the
// camera cache is emptied and a marker of a wrap that did not happen is removed.
Result<std::string> wrap_without_backup(const std::string& path, std::uint64_t clips,
                                        std::uint64_t bytes, const WrapJob& wrap);
Result<std::string> wrap_without_backup(const std::string& path, std::uint64_t clips,
                                        std::uint64_t bytes,
                                        const volume::WrapPlace& place = default_wrap_place());

Result<OrderedJson> fake_format_card_command(const Args& args, const Call& call);
Result<OrderedJson> fake_format_card_no_backup_command(const Args& args, const Call& call);
Result<OrderedJson> reverse_fake_format_command(const Args& args, const Call& call);
Result<OrderedJson> eject_drive_command(const Args& args, const Call& call);

}  // namespace kivo::main

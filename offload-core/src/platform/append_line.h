// Appending to the line files we own: one whole line per write, flushed to the disk.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/error.h"
#include "platform/fd.h"

namespace kivo::platform {

// Appends `line` (ending in a line feed) to a file open O_RDWR | O_APPEND, which it closes, and
// flushes it to the disk. A crash may have cut the file's last line short: when the file does
// not end in a line feed, `keep_cut_line` is asked about the bytes after the last one; true
// closes them off with a line feed, false cuts them away. Either way the new line stands alone.
// True when the file was empty: its name in its folder is then the caller's to flush.
Result<bool> append_line_to(Fd fd, std::string_view line,
                            const std::function<bool(std::string_view cut_line)>& keep_cut_line);

}  // namespace kivo::platform

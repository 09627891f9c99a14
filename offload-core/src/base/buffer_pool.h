// Reusable page-aligned 8 MiB buffers for the copy engine and the read-back.
//
// Fresh large allocations come straight from mmap and fault in page by page on first touch,
// which costs more than the copy itself on some virtual machines. Released buffers are kept
// (a few, shared by every run in the process) and handed out again.
#pragma once

#include <cstddef>
#include <memory>

namespace kivo {

inline constexpr std::size_t kBufferSize = 8 * 1024 * 1024;
inline constexpr std::size_t kBufferAlign = 4096;

// A buffer of kBufferSize bytes aligned to kBufferAlign; null when memory is short. Its
// contents are whatever the last user left: callers use only the bytes they fill.
std::shared_ptr<std::byte[]> acquire_buffer();

}  // namespace kivo

#include "base/buffer_pool.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace kivo {

namespace {

// Enough for one engine at full depth (reader + 4 queued + 1 being written) plus a read-back.
constexpr std::size_t kKeepFree = 8;

struct Pool {
  std::mutex mu;
  std::vector<std::byte*> free;
};

Pool& pool() {
  static Pool* p = new Pool;  // never destroyed: abandoned threads may release buffers late
  return *p;
}

void release(std::byte* b) {
  Pool& p = pool();
  {
    std::lock_guard lk(p.mu);
    if (p.free.size() < kKeepFree) {
      p.free.push_back(b);
      return;
    }
  }
  std::free(b);
}

}  // namespace

std::shared_ptr<std::byte[]> acquire_buffer() {
  std::byte* b = nullptr;
  {
    Pool& p = pool();
    std::lock_guard lk(p.mu);
    if (!p.free.empty()) {
      b = p.free.back();
      p.free.pop_back();
    }
  }
  if (b == nullptr) b = static_cast<std::byte*>(std::aligned_alloc(kBufferAlign, kBufferSize));
  if (b == nullptr) return nullptr;
  return std::shared_ptr<std::byte[]>(b, release);
}

}  // namespace kivo

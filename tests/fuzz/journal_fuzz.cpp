// The journal reader on any bytes: it never crashes, and an append after it keeps every line
// that counted and adds its own, whatever cut line the file ended with.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "journal/journal.h"
#include "platform/file_system.h"

namespace {

int journal_fd() {
  static const int fd = ::memfd_create("journal", 0);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kivo::journal::parse_journal_path(bytes);

  const int fd = journal_fd();
  if (fd < 0 || ::ftruncate(fd, 0) != 0) std::abort();
  if (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  auto before = kivo::journal::load_journal(path, kivo::platform::real_files());
  if (!before) return 0;
  for (const auto& [key, entry] : before->entries) {
    if (kivo::journal::journal_entry(*before, key) != entry) std::abort();
  }
  if (size == 0) return 0;  // the first line would flush /proc/self/fd itself

  kivo::journal::Journal j = *before;
  const kivo::Hash128 hash{1, 2};
  if (!kivo::journal::append_journal(j, "fuzz/new.MP4", hash, 3, 4, kivo::platform::real_files()))
    std::abort();
  auto after = kivo::journal::load_journal(path, kivo::platform::real_files());
  if (!after) std::abort();
  if (after->entries != j.entries || after->times != j.times) std::abort();
  return 0;
}

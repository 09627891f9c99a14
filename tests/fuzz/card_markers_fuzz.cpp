// The ".card-id" and ".session" readers on any bytes a destination may hold: they never
// crash, and what they accept is well-formed.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "card/session_markers.h"

namespace fs = std::filesystem;

namespace {

// Never destroyed, so the exit handler can still remove it.
const fs::path& scratch() {
  static const fs::path* dir = [] {
    // Memory-backed when the machine has it: the files change on every run.
    fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    auto* d = new fs::path(base / ("kivo-markers-fuzz-" + std::to_string(::getpid())));
    fs::create_directories(*d / "R/2024-05-01_P/CAM/CARD_7" / kivo::card::kVerificationDir);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch(), ec);
    });
    return d;
  }();
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path root = scratch() / "R";
  const fs::path folder = root / "2024-05-01_P/CAM/CARD_7";
  const fs::path v = folder / kivo::card::kVerificationDir;
  for (auto name : {kivo::card::kCardIdName, kivo::card::kSessionName}) {
    // A fresh file each time: rewriting one in place makes ext4 flush it on close.
    fs::remove(v / name);
    std::ofstream(v / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)kivo::card::read_card_id(folder);
  auto s = kivo::card::read_session_file(root, folder);
  if (!s || s->card.empty() || s->camera.empty() || !kivo::card::parse_date(s->date)) std::abort();
  std::string contents = kivo::card::read_session_contents(folder);
  if (contents.empty()) std::abort();
  return 0;
}

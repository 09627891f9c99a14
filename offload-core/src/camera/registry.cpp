#include "camera/registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "base/atomic_file.h"
#include "base/text.h"
#include "dest/root_checks.h"
#include "platform/file_system.h"
#include "platform/user_dirs.h"
#include "volume/volume_info.h"

namespace kivo::camera {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileName = "camera-registry.tsv";
constexpr std::size_t kReadChunk = 8 * 1024;
// Codes a file's reading holds at once: a file far past what a registry keeps loses its oldest
// lines as it is read, so its size bounds only the time it takes.
constexpr std::size_t kReadCodes = 4 * kKeptCodes;

// Serialises every change of a registry file in this process, so a sync that reads, merges
// and rewrites the local file never drops a name registered meanwhile.
std::mutex& registry_lock() {
  static std::mutex m;
  return m;
}

bool holds_any(std::string_view s, std::string_view chars) {
  return s.find_first_of(chars) != std::string_view::npos;
}

// Whether the pair is written as exactly one line that reads back as itself.
bool line_safe(std::string_view key, std::string_view name) {
  return !holds_any(key, "\t\r\n") && !holds_any(name, "\r\n");
}

std::string line_of(std::string_view key, std::string_view name) {
  return std::string(key) + "\t" + std::string(name) + "\n";
}

Status create_parent(const fs::path& path, platform::FileSystem& files) {
  fs::path parent = path.parent_path();
  if (parent.empty()) return {};
  return files.create_folders(parent);
}

// How far a registry file was read.
enum class FileState { kMissing, kWhole, kDamaged, kUnreadable };
struct ReadEnd {
  FileState state = FileState::kMissing;
  std::uint64_t readable = 0;  // bytes of the lines before the first damaged one
  std::uint64_t lines = 0;     // lines read
};

// Every line of the file in turn, until one is not valid UTF-8 or a read fails.
template <class OnLine>
ReadEnd for_each_line(const fs::path& path, platform::FileSystem& files, OnLine on_line) {
  auto src = files.open_read(path);
  if (!src) {
    const int err = src.error().os_code;
    return {err == ENOENT || err == ENOTDIR ? FileState::kMissing : FileState::kUnreadable};
  }
  std::string line;
  std::uint64_t consumed = 0, readable = 0, lines = 0;
  auto finish = [&]() {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!valid_utf8(line)) return false;
    ++lines;
    on_line(line);
    line.clear();
    readable = consumed;
    return true;
  };
  char buf[kReadChunk];
  for (;;) {
    auto n = (*src)->read(reinterpret_cast<std::byte*>(buf), sizeof buf);
    if (!n) return {FileState::kUnreadable, readable, lines};
    if (*n == 0) break;
    for (char c : std::string_view(buf, *n)) {
      ++consumed;
      if (c != '\n') {
        line += c;
        // No file keeps a line this long: reading on would hold all of it.
        if (line.size() > kKeptBytes) return {FileState::kDamaged, readable, lines};
      } else if (!finish()) {
        return {FileState::kDamaged, readable, lines};
      }
    }
  }
  if (!line.empty() && !finish()) return {FileState::kDamaged, readable, lines};
  return {FileState::kWhole, readable, lines};
}

// A file's pairs in the order of their lines, each code once, where its last line is.
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Drops the pairs a later line of their code replaced (an empty key), and past `limit` pairs the
// oldest, so that `limit / 2` are left.
void compact_pairs(Pairs& pairs, std::unordered_map<std::string, std::size_t>& at,
                   std::size_t limit) {
  std::erase_if(pairs, [](const auto& p) { return p.first.empty(); });
  if (pairs.size() > limit) pairs.erase(pairs.begin(), pairs.end() - limit / 2);
  at.clear();
  for (std::size_t i = 0; i < pairs.size(); ++i) at[pairs[i].first] = i;
}

Pairs read_pairs(const fs::path& path, ReadEnd* end = nullptr,
                 platform::FileSystem& files = platform::real_files()) {
  Pairs pairs;
  std::unordered_map<std::string, std::size_t> at;
  ReadEnd e = for_each_line(path, files, [&](std::string_view line) {
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return;
    std::string key(trim(line.substr(0, tab)));
    std::string_view name = trim(line.substr(tab + 1));
    if (key.empty() || name.empty()) return;
    if (auto it = at.find(key); it != at.end()) pairs[it->second].first.clear();
    at[key] = pairs.size();
    pairs.emplace_back(std::move(key), std::string(name));
    if (pairs.size() > 2 * kReadCodes) compact_pairs(pairs, at, kReadCodes);
  });
  compact_pairs(pairs, at, kReadCodes);
  if (end) *end = e;
  return pairs;
}

const std::map<std::string, std::string>& builtin_names() {
  static const auto* names = new std::map<std::string, std::string>(builtin_model_names());
  return *names;
}

bool is_builtin_pair(const std::string& key, const std::string& name) {
  auto it = builtin_names().find(key);
  return it != builtin_names().end() && it->second == name;
}

CameraRegistry with_builtins(std::optional<fs::path> file) {
  CameraRegistry registry;
  registry.file_path = std::move(file);
  registry.names = builtin_names();
  return registry;
}

void set_name(CameraRegistry& registry, const std::string& key, const std::string& name) {
  registry.names.insert_or_assign(key, name);
  registry.set_at[key] = ++registry.clock;
}

// Each pair over the registry; a code whose name changes counts as set now.
void merge_pairs(CameraRegistry& registry, const Pairs& pairs) {
  for (const auto& [key, name] : pairs) {
    auto it = registry.names.find(key);
    if (it == registry.names.end() || it->second != name) set_name(registry, key, name);
  }
}

// The codes a file keeps, oldest first: the newest kKeptCodes whose names are not the built-in
// ones, as far as their lines fit in kKeptBytes.
std::vector<const std::pair<const std::string, std::string>*> kept_codes(
    const CameraRegistry& registry) {
  std::vector<std::pair<std::uint64_t, const std::pair<const std::string, std::string>*>> codes;
  for (const auto& pair : registry.names) {
    if (!line_safe(pair.first, pair.second) || is_builtin_pair(pair.first, pair.second)) continue;
    auto at = registry.set_at.find(pair.first);
    codes.emplace_back(at == registry.set_at.end() ? 0 : at->second, &pair);
  }
  std::stable_sort(codes.begin(), codes.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<const std::pair<const std::string, std::string>*> kept;
  std::size_t bytes = 0;
  for (const auto& [age, pair] : codes) {
    bytes += pair->first.size() + pair->second.size() + 2;
    if (kept.size() == kKeptCodes || bytes > kKeptBytes) break;
    kept.push_back(pair);
  }
  std::reverse(kept.begin(), kept.end());
  return kept;
}

// Leaves the registry with the built-in names and the codes a file keeps.
void keep_newest(CameraRegistry& registry) {
  std::map<std::string, std::string> names = builtin_names();
  std::map<std::string, std::uint64_t> set_at;
  for (const auto* pair : kept_codes(registry)) {
    names.insert_or_assign(pair->first, pair->second);
    if (auto at = registry.set_at.find(pair->first); at != registry.set_at.end()) {
      set_at.insert(*at);
    }
  }
  registry.names = std::move(names);
  registry.set_at = std::move(set_at);
}

std::string kept_text(const CameraRegistry& registry) {
  std::string text;
  for (const auto* pair : kept_codes(registry)) text += line_of(pair->first, pair->second);
  return text;
}

// The file as stat sees it; a missing file is all zeros. None when stat fails otherwise.
std::optional<CameraRegistry::FileSeen> file_seen(const fs::path& path, bool whole = true) {
  CameraRegistry::FileSeen seen;
  seen.whole = whole;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return seen;
    return std::nullopt;
  }
  seen.dev = st.st_dev;
  seen.ino = st.st_ino;
  seen.size = static_cast<std::uint64_t>(st.st_size);
  seen.mtime_ns = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  return seen;
}

// Copies the file whole into a new file `to`, a piece at a time; a copy that fails is removed.
Status copy_into_new(const fs::path& from, const fs::path& to, platform::FileSystem& files) {
  auto in = files.open_read(from);
  if (!in) return fail(in.error());
  auto out = files.create_new(to);
  if (!out) return fail(out.error());
  char buf[kReadChunk];
  Status s;
  for (;;) {
    auto n = (*in)->read(reinterpret_cast<std::byte*>(buf), sizeof buf);
    if (!n) {
      s = fail(n.error());
      break;
    }
    if (*n == 0) break;
    s = (*out)->append(reinterpret_cast<const std::byte*>(buf), *n);
    if (!s) break;
  }
  if (s) s = (*out)->sync();
  out->reset();
  if (!s) (void)files.remove(to);
  return s;
}

// A rewrite keeps only what could be read: a damaged file is first copied whole beside itself
// (never over an earlier copy), and a file that cannot be read is not replaced at all.
Status ready_to_rewrite(const fs::path& path, const ReadEnd& end,
                        platform::FileSystem& files = platform::real_files()) {
  if (end.state == FileState::kMissing || end.state == FileState::kWhole) return {};
  if (end.state == FileState::kUnreadable) {
    return fail(Error::other("the camera registry file could not be read whole"));
  }
  for (int n = 1; n <= 100; ++n) {
    fs::path aside = path;
    aside += n == 1 ? std::string(".damaged") : ".damaged-" + std::to_string(n);
    Status s = copy_into_new(path, aside, files);
    if (!s && s.error().os_code == EEXIST) continue;
    return s;
  }
  return fail(Error::other("too many damaged camera registry copies"));
}

Status write_unlocked(const CameraRegistry& registry, const fs::path& path,
                      platform::FileSystem& files = platform::real_files()) {
  if (auto s = create_parent(path, files); !s) return s;
  std::string text;
  for (const auto& [key, name] : registry.names) {
    if (is_builtin_pair(key, name)) text += line_of(key, name);
  }
  text += kept_text(registry);
  return files.write_atomic(path, text);
}

bool unchanged(const CameraRegistry::FileSeen& a, const CameraRegistry::FileSeen& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime_ns == b.mtime_ns;
}

}  // namespace

fs::path registry_path() {
  if (const char* v = std::getenv("BRENMO_OFFLOAD_REGISTRY"); v && *v && valid_utf8(v)) {
    return fs::path(v);
  }
  // Without any data folder the registry lies below the current folder.
  fs::path base = platform::user_data_home().value_or(".");
  return base / "brenmo-offload" / kFileName;
}

fs::path known_registry_path(const fs::path& destination_root) {
  return destination_root / ".brenmo-offload" / kFileName;
}

std::map<std::string, std::string> builtin_model_names() {
  return {
      {"ILCE-3000", "Sony-A3000"},
      {"ILCE-3500", "Sony-A3500"},
      {"ILCE-7", "Sony-A7"},
      {"ILCE-7R", "Sony-A7R"},
      {"ILCE-6000", "Sony-A6000"},
      {"ILCE-5000", "Sony-A5000"},
      {"ILCE-7S", "Sony-A7S"},
      {"ILCE-5100", "Sony-A5100"},
      {"ILCE-7M2", "Sony-A7II"},
      {"ILCE-7RM2", "Sony-A7RII"},
      {"ILCE-7SM2", "Sony-A7SII"},
      {"ILCE-6300", "Sony-A6300"},
      {"ILCE-9", "Sony-A9"},
      {"ILCE-6500", "Sony-A6500"},
      {"ILCE-7RM3", "Sony-A7RIII"},
      {"ILCE-7M3", "Sony-A7III"},
      {"ILCE-6400", "Sony-A6400"},
      {"ILCE-7RM4", "Sony-A7RIV"},
      {"ILCE-9M2", "Sony-A9II"},
      {"ILCE-6600", "Sony-A6600"},
      {"ILCE-6100", "Sony-A6100"},
      {"ILCE-7C", "Sony-A7C"},
      {"ILCE-7SM3", "Sony-A7SIII"},
      {"ILCE-1", "Sony-A1"},
      {"ILCE-7RM3A", "Sony-A7RIII"},
      {"ILCE-7RM4A", "Sony-A7RIV"},
      {"ILCE-7M4", "Sony-A7IV"},
      {"ILCE-7RM5", "Sony-A7RV"},
      {"ILCE-9M3", "Sony-A9III"},
      {"ILCE-6700", "Sony-A6700"},
      {"ILCE-7CR", "Sony-A7CR"},
      {"ILCE-7CM2", "Sony-A7CII"},
      {"ILCE-1M2", "Sony-A1II"},
      {"ILCE-6400A", "Sony-A6400"},
      {"ILCE-6100A", "Sony-A6100"},
      {"ILCE-7M5", "Sony-A7V"},
      {"ILCE-7RM6", "Sony-A7RVI"},
      {"ZV-1", "Sony-ZV1"},
      {"ZV-E10", "Sony-ZVE10"},
      {"ILME-FX3", "Sony-FX3"},
      {"ZV-1F", "Sony-ZV1F"},
      {"ILME-FX30", "Sony-FX30"},
      {"ZV-E1", "Sony-ZVE1"},
      {"ZV-1M2", "Sony-ZV1II"},
      {"ZV-E10M2", "Sony-ZVE10II"},
      {"ILME-FX2", "Sony-FX2"},
      {"ZV-1A", "Sony-ZV1"},
      {"DSLR-A100", "Sony-A100"},
      {"DSLR-A900", "Sony-A900"},
      {"DSLR-A700", "Sony-A700"},
      {"DSLR-A200", "Sony-A200"},
      {"DSLR-A350", "Sony-A350"},
      {"DSLR-A300", "Sony-A300"},
      {"DSLR-A380", "Sony-A380"},
      {"DSLR-A390", "Sony-A390"},
      {"DSLR-A330", "Sony-A330"},
      {"DSLR-A230", "Sony-A230"},
      {"DSLR-A290", "Sony-A290"},
      {"DSLR-A850", "Sony-A850"},
      {"DSLR-A550", "Sony-A550"},
      {"DSLR-A500", "Sony-A500"},
      {"DSLR-A450", "Sony-A450"},
      {"SLT-A33", "Sony-A33"},
      {"SLT-A55", "Sony-A55"},
      {"SLT-A55V", "Sony-A55"},
      {"DSLR-A560", "Sony-A560"},
      {"DSLR-A580", "Sony-A580"},
      {"SLT-A35", "Sony-A35"},
      {"SLT-A65", "Sony-A65"},
      {"SLT-A65V", "Sony-A65"},
      {"SLT-A77", "Sony-A77"},
      {"SLT-A77V", "Sony-A77"},
      {"SLT-A37", "Sony-A37"},
      {"SLT-A57", "Sony-A57"},
      {"SLT-A99", "Sony-A99"},
      {"SLT-A99V", "Sony-A99"},
      {"SLT-A58", "Sony-A58"},
      {"ILCA-77M2", "Sony-A77II"},
      {"ILCA-68", "Sony-A68"},
      {"ILCA-99M2", "Sony-A99II"},
      {"NEX-5", "Sony-NEX5"},
      {"NEX-3", "Sony-NEX3"},
      {"NEX-C3", "Sony-NEXC3"},
      {"NEX-5N", "Sony-NEX5N"},
      {"NEX-7", "Sony-NEX7"},
      {"NEX-VG20E", "Sony-NEXVG20E"},
      {"NEX-F3", "Sony-NEXF3"},
      {"NEX-6", "Sony-NEX6"},
      {"NEX-5R", "Sony-NEX5R"},
      {"NEX-VG900", "Sony-NEXVG900"},
      {"NEX-VG30E", "Sony-NEXVG30E"},
      {"NEX-3N", "Sony-NEX3N"},
      {"NEX-5T", "Sony-NEX5T"},
      {"DSC-R1", "Sony-R1"},
      {"DSC-RX100", "Sony-RX100"},
      {"DSC-RX1", "Sony-RX1"},
      {"DSC-RX100M2", "Sony-RX100II"},
      {"DSC-RX10", "Sony-RX10"},
      {"DSC-RX1R", "Sony-RX1R"},
      {"DSC-RX100M3", "Sony-RX100III"},
      {"DSC-RX100M4", "Sony-RX100IV"},
      {"DSC-RX10M2", "Sony-RX10II"},
      {"DSC-RX1RM2", "Sony-RX1RII"},
      {"DSC-RX10M3", "Sony-RX10III"},
      {"DSC-RX100M5", "Sony-RX100V"},
      {"DSC-RX0", "Sony-RX0"},
      {"DSC-RX10M4", "Sony-RX10IV"},
      {"DSC-RX100M6", "Sony-RX100VI"},
      {"DSC-HX99", "Sony-HX99"},
      {"DSC-RX100M5A", "Sony-RX100V"},
      {"DSC-RX0M2", "Sony-RX0II"},
      {"DSC-HX95", "Sony-HX95"},
      {"DSC-RX100M7", "Sony-RX100VII"},
      {"DSC-RX1RM3", "Sony-RX1RIII"},
      {"DSC-RX100M7A", "Sony-RX100VII"},
      {"ILCE-QX1", "Sony-QX1"},
      {"ILX-LR1", "Sony-ILXLR1"},
      {"ILME-FX6", "Sony-FX6"},
      {"PXW-FX9", "Sony-FX9"},
      {"PXW-FS5", "Sony-FS5"},
      {"PXW-FS5M2", "Sony-FS5II"},
      {"PXW-FS7", "Sony-FS7"},
      {"PXW-FS7M2", "Sony-FS7II"},
  };
}

void load_registry_file(CameraRegistry& registry, const fs::path& path) {
  merge_pairs(registry, read_pairs(path));
}

CameraRegistry load_camera_registry(const fs::path& path) {
  CameraRegistry registry = with_builtins(path);
  auto before = file_seen(path);
  ReadEnd end;
  merge_pairs(registry, read_pairs(path, &end));
  keep_newest(registry);
  // A file that changed while it was read is read again by the next registration.
  auto after = file_seen(path, end.state == FileState::kMissing || end.state == FileState::kWhole);
  if (before && after && unchanged(*before, *after) && end.state != FileState::kUnreadable) {
    after->lines = end.lines;
    registry.seen = after;
  }
  return registry;
}

std::optional<std::string> registry_lookup(const CameraRegistry& registry, std::string_view key) {
  auto it = registry.names.find(std::string(key));
  if (it == registry.names.end()) return std::nullopt;
  return it->second;
}

Status register_camera_name(CameraRegistry& registry, std::string key, std::string name) {
  if (!line_safe(key, name)) {
    return fail(
        Error::invalid_input("a camera name or model code cannot hold a tab or a line break"));
  }
  const std::string code(trim(key)), shown(trim(name));
  auto before = registry.names.find(code);
  const bool same = before != registry.names.end() && before->second == shown;
  set_name(registry, key, name);
  if (!registry.file_path) return {};
  const fs::path& path = *registry.file_path;
  std::lock_guard lock(registry_lock());
  auto now = file_seen(path);
  const bool current = now && registry.seen && unchanged(*now, *registry.seen);
  // What the file holds, read only when this registry does not know it already.
  std::optional<Pairs> held;
  ReadEnd end{registry.seen && registry.seen->whole ? FileState::kWhole : FileState::kDamaged};
  if (!current) {
    held = read_pairs(path, &end);
    CameraRegistry file = with_builtins(std::nullopt);
    merge_pairs(file, *held);
    keep_newest(file);
    // A line that reads back as the name the code has now adds nothing.
    if (auto it = file.names.find(code); it != file.names.end() && it->second == shown) return {};
  } else if (same && registry.seen->whole) {
    return {};
  }
  if (auto s = create_parent(path, platform::real_files()); !s) return s;
  const bool whole = end.state == FileState::kWhole || end.state == FileState::kMissing;
  const std::uint64_t lines = current ? registry.seen->lines : end.lines;
  const std::string line = line_of(key, name);
  if (whole && (now ? now->size : 0) + line.size() <= kCompactBytes && lines < 2 * kKeptCodes) {
    Status s =
        platform::real_files().append_line(path, line, [](std::string_view) { return true; });
    if (s) {
      registry.seen = file_seen(path);
      if (registry.seen) registry.seen->lines = lines + 1;
    }
    return s;
  }
  // The codes the file keeps, one line each, the new one last; a damaged file is copied aside.
  if (!held) held = read_pairs(path, &end);
  if (auto s = ready_to_rewrite(path, end); !s) return s;
  CameraRegistry file = with_builtins(std::nullopt);
  merge_pairs(file, *held);
  set_name(file, code, shown);
  const std::string text = kept_text(file);
  Status s = write_file_atomic(path, text);
  if (s) {
    registry.seen = file_seen(path);
    if (registry.seen) registry.seen->lines = std::count(text.begin(), text.end(), '\n');
  }
  return s;
}

Status write_registry(const CameraRegistry& registry, const fs::path& path) {
  std::lock_guard lock(registry_lock());
  return write_unlocked(registry, path);
}

CameraRegistry sync_camera_registry(const fs::path& local,
                                    const std::vector<fs::path>& destinations, bool push,
                                    platform::FileSystem& files) {
  // Each destination folder is held by its handle, and its copy reached from it alone: a link or
  // a mount point on the way (at ".brenmo-offload", say, into the card) is neither read nor
  // written through.
  std::vector<fs::path> usable;
  std::vector<platform::HeldFolder> held;
  for (const auto& dest : destinations) {
    if (!dest::check_root(dest)) continue;
    auto h = platform::hold_folder(dest);
    if (!h) continue;  // not there: its copy adds nothing and gets nothing
    usable.push_back(dest);
    held.push_back(std::move(*h));
  }
  const std::shared_ptr<platform::FileSystem> below = files.beneath(held);
  // Destination copies are read before the lock is taken: a sleeping drive must not hold up a
  // registration.
  std::vector<Pairs> copies;
  std::vector<ReadEnd> ends(usable.size());
  for (std::size_t i = 0; i < usable.size(); ++i) {
    copies.push_back(read_pairs(known_registry_path(usable[i]), &ends[i], *below));
  }
  CameraRegistry merged = with_builtins(local);
  {
    std::lock_guard lock(registry_lock());
    ReadEnd end;
    merge_pairs(merged, read_pairs(local, &end));
    for (const auto& pairs : copies) merge_pairs(merged, pairs);
    keep_newest(merged);
    if (ready_to_rewrite(local, end)) (void)write_unlocked(merged, local);
  }
  if (push) {
    for (std::size_t i = 0; i < usable.size(); ++i) {
      const fs::path& dest = usable[i];
      // The folder an unplugged drive leaves behind lies on the system disk: no copy there.
      if (!volume::drive_missing(dest) &&
          ready_to_rewrite(known_registry_path(dest), ends[i], *below)) {
        (void)write_unlocked(merged, known_registry_path(dest), *below);
      }
    }
  }
  return merged;
}

}  // namespace kivo::camera

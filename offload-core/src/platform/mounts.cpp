/*
 * Turns the kernel's mount list and the fstab into tables, then answers which mount holds a path,
 * which folders lie behind a FUSE mount and where a path leads once its links are followed. Text
 * is cut into lines, then into fields, and a field is decoded only after the line is split, so an
 * escaped space stays inside its name. Nothing is cached: each read asks the system again. The
 * mount lookups return pointers into the caller's table, which must stay alive and unchanged while
 * they are used.
 */
#include "platform/mounts.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/path_below.h"
#include "platform/fd.h"

namespace kivo::platform {

namespace fs = std::filesystem;

namespace {

// Runs of spaces and tabs count as one gap, so no field is ever empty. The fields are views into
// the line and last only as long as its text.
std::vector<std::string_view> split_ws(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// Calls f with each line without its newline. Empty lines are passed on too, and so is a last line
// that has no newline; "a\nb\n" gives two calls, not three.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find('\n', i);
    if (j == std::string_view::npos) j = text.size();
    f(text.substr(i, j - i));
    i = j + 1;
  }
}

std::optional<std::string> slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Read to the end instead of by size, since files under /proc report a size of zero.
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return s;
}

}  // namespace

std::vector<std::string_view> path_names(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find('/', i);
    if (j == std::string_view::npos) j = s.size();
    std::string_view c = s.substr(i, j - i);
    // Doubled slashes and "." add no name, so "/media//a/./b" gives three names; ".." is kept as
    // it is.
    if (!c.empty() && c != ".") out.push_back(c);
    i = j + 1;
  }
  return out;
}

std::string decode_octal_escapes(std::string_view field) {
  auto oct = [&](std::size_t k) { return field[k] >= '0' && field[k] <= '7'; };
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A first digit of at most 3 keeps the value within one byte: "\040" gives 0*64 + 4*8 + 0 =
    // 32, a space, and "\377" gives 255. A backslash that starts no such escape is copied
    // unchanged.
    if (field[i] == '\\' && i + 3 < field.size() && oct(i + 1) && oct(i + 2) && oct(i + 3) &&
        field[i + 1] <= '3') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

MountTable parse_mountinfo(std::string_view text) {
  MountTable table;
  for_each_line(text, [&](std::string_view line) {
    auto f = split_ws(line);
    // id parent major:minor root mount-point options [optional…] - type source super-options
    if (f.size() < 7) return;
    // The number of optional fields varies, even down to none, so the type and source are found
    // from the "-" and not by a fixed index. The search starts after the six fixed fields, which
    // keeps a mount point named "-" from being taken for it.
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (dash + 1 >= f.size()) return;
    MountEntry e;
    // The id must be a number to its last character. A line that fails this or a later check is
    // dropped alone, and the rest of the table still stands.
    if (auto [p, ec] = std::from_chars(f[0].data(), f[0].data() + f[0].size(), e.id);
        ec != std::errc() || p != f[0].data() + f[0].size()) {
      return;
    }
    std::string_view dev = f[2];
    std::size_t colon = dev.find(':');
    if (colon == std::string_view::npos) return;
    auto [p1, ec1] = std::from_chars(dev.data(), dev.data() + colon, e.major);
    auto [p2, ec2] = std::from_chars(dev.data() + colon + 1, dev.data() + dev.size(), e.minor);
    if (ec1 != std::errc() || ec2 != std::errc() || p1 != dev.data() + colon ||
        p2 != dev.data() + dev.size()) {
      return;
    }
    e.root = decode_octal_escapes(f[3]);
    e.mount_point = decode_octal_escapes(f[4]);
    if (!e.mount_point.is_absolute()) return;
    e.fs_type = decode_octal_escapes(f[dash + 1]);
    if (dash + 2 < f.size()) e.source = decode_octal_escapes(f[dash + 2]);
    // Kept escaped: decoded here, a "\054" would become a comma that raw_super_option takes for
    // the end of the option.
    if (dash + 3 < f.size()) e.super_options = f[dash + 3];
    table.push_back(std::move(e));
  });
  return table;
}

std::optional<MountTable> read_mount_table() {
  auto text = slurp("/proc/self/mountinfo");
  if (!text) return std::nullopt;
  return parse_mountinfo(*text);
}

namespace {

// The raw value of one "key=value" super option.
std::optional<std::string_view> raw_super_option(const MountEntry& m, std::string_view key) {
  // Commas and "=" inside a value are escaped (\054, \075), so a raw comma always separates.
  std::string_view rest = m.super_options;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view opt = rest.substr(0, comma);
    // The "=" must follow the key at once, so "lower" does not match "lowerdir=/a", and an option
    // without a value is not found.
    if (opt.size() > key.size() && opt.starts_with(key) && opt[key.size()] == '=') {
      return opt.substr(key.size() + 1);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> super_option(const MountEntry& m, std::string_view key) {
  auto raw = raw_super_option(m, key);
  if (!raw) return std::nullopt;
  return decode_octal_escapes(*raw);
}

std::vector<std::string> super_option_parts(const MountEntry& m, std::string_view key, char sep) {
  std::vector<std::string> out;
  auto raw = raw_super_option(m, key);
  if (!raw) return out;
  std::string_view rest = *raw;
  while (!rest.empty()) {
    std::size_t at = rest.find(sep);
    // Each piece is decoded after the cut, so an escaped separator stays in it: with ':' as sep,
    // "/a\072b:/c" gives "/a:b" and "/c". Empty pieces are left out.
    if (at != 0) out.push_back(decode_octal_escapes(rest.substr(0, at)));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  return out;
}

const MountEntry* mount_holding(const MountTable& table, const fs::path& path) {
  const MountEntry* best = nullptr;
  std::size_t best_depth = 0;
  for (const auto& m : table) {
    if (!at_or_below(m.mount_point, path)) continue;
    std::size_t depth = path_names(m.mount_point.native()).size();
    // The deepest mount point wins. On equal depth the later row does, because a mount made over
    // the same folder hides the earlier one.
    if (best == nullptr || depth >= best_depth) {
      best = &m;
      best_depth = depth;
    }
  }
  return best;
}

const MountEntry* mount_by_id(const MountTable& table, std::uint64_t id) {
  // Zero stands for no known id, so it matches no row.
  if (id == 0) return nullptr;
  for (const auto& m : table) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

bool is_network_fs(std::string_view t) {
  static constexpr std::array<std::string_view, 16> kNetwork = {
      "nfs", "nfs4",  "cifs",        "smb3",           "smbfs",      "ncpfs",
      "9p",  "ceph",  "glusterfs",   "fuse.glusterfs", "fuse.sshfs", "sshfs",
      "afs", "davfs", "fuse.davfs2", "fuse.curlftpfs"};
  for (auto n : kNetwork) {
    if (t == n) return true;
  }
  return false;
}

bool is_virtual_fuse(std::string_view t) {
  // "fuseblk" is left out here though is_fuse_fs counts it: such a mount sits on a block device,
  // not on other folders.
  return (t == "fuse" || t.starts_with("fuse.")) && !is_network_fs(t);
}

bool is_fuse_fs(std::string_view t) {
  return t == "fuse" || t == "fuseblk" || t.starts_with("fuse.");
}

namespace {

// "/a=RW:/b=RO" or "/a:/b": the folders, each absolute and no pattern, or none at all.
std::vector<std::string> branch_list(std::string_view text, bool modes) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t j = text.find(':', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view part = text.substr(i, j - i);
    if (modes) {
      // Cut at the last "=", so a folder with one in its name survives: "/a=b=RW" gives "/a=b".
      if (std::size_t eq = part.rfind('='); eq != std::string_view::npos) part = part.substr(0, eq);
    }
    if (!part.empty()) {
      // One relative name or pattern empties the whole list, so a caller never gets only some of
      // the branches.
      if (part.front() != '/' || part.find_first_of("*?[") != std::string_view::npos) return {};
      out.emplace_back(part);
    }
    i = j + 1;
  }
  return out;
}

}  // namespace

std::vector<std::string> fuse_sources_in_table(const MountEntry& m) {
  if (!is_virtual_fuse(m.fs_type)) return {};
  if (m.fs_type == "fuse.mergerfs") return branch_list(m.source, false);
  // Outside mergerfs, an absolute source is taken as the one folder behind the mount; other text
  // names no folder.
  if (m.source.starts_with('/')) return {m.source};
  return {};
}

std::vector<std::string> fuse_sources(const MountEntry& m) {
  if (m.fs_type == "fuse.mergerfs") {
    const std::string control = (m.mount_point / ".mergerfs").string();
    for (const char* name : {"user.mergerfs.branches", "user.mergerfs.srcmounts"}) {
      std::string buf(4096, '\0');
      ssize_t n = ::lgetxattr(control.c_str(), name, buf.data(), buf.size());
      // A missing attribute and a value longer than the buffer both end up here; the next name is
      // tried, then the table's source.
      if (n <= 0) continue;
      buf.resize(static_cast<std::size_t>(n));
      while (!buf.empty() && buf.back() == '\0') buf.pop_back();
      // The first attribute that answers decides, even when its list comes out empty.
      return branch_list(buf, true);
    }
  }
  return fuse_sources_in_table(m);
}

std::vector<FstabEntry> parse_fstab(std::string_view text) {
  std::vector<FstabEntry> out;
  for_each_line(text, [&](std::string_view line) {
    auto hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    auto f = split_ws(line);
    if (f.size() < 3) return;
    FstabEntry e{decode_octal_escapes(f[0]), decode_octal_escapes(f[1]),
                 decode_octal_escapes(f[2])};
    // Swap and entries without an absolute mount point, such as "none", are no place where files
    // can be found.
    if (e.fs_type == "swap" || !e.mount_point.is_absolute()) return;
    out.push_back(std::move(e));
  });
  return out;
}

std::vector<FstabEntry> read_fstab() {
  auto text = slurp("/etc/fstab");
  // An unreadable fstab counts as an empty one, unlike read_mount_table, which tells the two
  // apart.
  if (!text) return {};
  return parse_fstab(*text);
}

std::optional<fs::path> path_of_handle(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string buf(4096, '\0');
  for (;;) {
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    // readlink cuts a long name without an error, so a result that fills the buffer may be
    // incomplete: 4096 bytes back means asking again with 8192.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  // Handles of pipes and sockets give text such as "pipe:[7]", which is no path.
  if (buf.empty() || buf.front() != '/') return std::nullopt;
  return fs::path(std::move(buf));
}

namespace {

// Climbs one parent at a time, canonicalising each: kept for a path whose existing part the
// kernel cannot name at once.
std::optional<fs::path> resolve_by_climbing(const fs::path& abs) {
  std::error_code ec;
  fs::path rest;
  fs::path cur = abs;
  for (;;) {
    fs::path canon = fs::canonical(cur, ec);
    if (!ec) {
      fs::path out = canon;
      for (const auto& c : rest) {
        if (!c.empty()) out /= c;
      }
      return out;
    }
    // The root has no parent left to try, so the climb ends here.
    if (!cur.has_relative_path()) return std::nullopt;
    fs::path name = cur.filename();
    cur = cur.parent_path();
    // Names are put in front as the climb goes up: for "/a/b/c" with only "/a" there, rest is "c",
    // then "b/c".
    if (!name.empty()) rest = rest.empty() ? name : name / rest;
  }
}

}  // namespace

std::optional<fs::path> resolve_path(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return std::nullopt;
  // ".." is settled lexically, before any link is followed.
  abs = abs.lexically_normal();
  const std::string& text = abs.native();
  // Down from the root, one open per name, links followed: the deepest name that opens is the
  // nearest existing ancestor, found in time linear in the path's length.
  Fd at(::open("/", O_PATH | O_CLOEXEC));
  if (at.get() < 0) return std::nullopt;
  std::size_t existing = 0;  // bytes of `text` that name the nearest existing ancestor
  for (std::size_t i = 1; i < text.size();) {
    std::size_t j = text.find('/', i);
    if (j == std::string::npos) j = text.size();
    if (j > i) {
      const std::string name = text.substr(i, j - i);
      int next = ::openat(at.get(), name.c_str(), O_PATH | O_CLOEXEC);
      // Any failure stops the walk, not just a missing name; what follows is added as text, with
      // no links followed.
      if (next < 0) break;
      at.reset(next);
      existing = j;
    }
    i = j + 1;
  }
  std::optional<fs::path> base = path_of_handle(at.get());
  if (!base) return resolve_by_climbing(abs);
  std::string_view rest = std::string_view(text).substr(existing);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // The slashes had to go first, since appending an absolute path would replace the base. With
  // "/mnt/link/new/x" and link leading to "/data", existing is 9, rest is "new/x" and the result
  // "/data/new/x".
  if (!rest.empty()) *base /= fs::path(rest);
  return base;
}

}  // namespace kivo::platform

/*
 * Works out per-user folders from environment variables, the user-dirs.dirs file and the password
 * database. env_text filters the variables, so the functions using it see either non-empty UTF-8
 * or nothing. download_dir finds and reads the file, parse_user_dir interprets its text without
 * touching the system, and home_of_user depends on no variable.
 */
#include "platform/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/file_read.h"
#include "base/text.h"
#include "platform/file_ops.h"

namespace kivo::platform {

namespace {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  std::string s(v);
  if (!valid_utf8(s)) return std::nullopt;
  return s;
}

// The file is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxUserDirsBytes = 64 * 1024;

}  // namespace

std::optional<std::filesystem::path> user_data_home() {
  if (auto v = env_text("LOCALAPPDATA")) return std::filesystem::path(*v);
  // front() is valid here because env_text never returns an empty string.
  if (auto v = env_text("XDG_DATA_HOME"); v && v->front() == '/') return std::filesystem::path(*v);
  if (auto v = env_text("HOME")) return std::filesystem::path(*v) / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> parse_user_dir(
    std::string_view text, std::string_view key, const std::optional<std::filesystem::path>& home) {
  auto skip_blanks = [](std::string_view& s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  };
  std::optional<std::filesystem::path> found;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline; then the rest of the text is consumed, which ends the
    // loop.
    text.remove_prefix(end == text.npos ? text.size() : end + 1);
    skip_blanks(line);
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    skip_blanks(line);
    // The prefix test above also accepts longer names: XDG_DOWNLOAD_DIRS leaves "S=..." here and
    // is dropped.
    if (!line.starts_with('=')) continue;
    line.remove_prefix(1);
    skip_blanks(line);
    if (!line.starts_with('"')) continue;
    line.remove_prefix(1);
    bool from_home = false;
    // $HOME must be the whole first component, so "$HOMEWORK/dl" fails here and, lacking a leading
    // slash, is skipped below.
    if (line.starts_with("$HOME") && (line.size() == 5 || line[5] == '/' || line[5] == '"')) {
      from_home = true;
      line.remove_prefix(5);
    } else if (!line.starts_with('/')) {
      continue;  // a relative value is not allowed
    }
    std::string value;
    std::size_t i = 0;
    for (; i < line.size() && line[i] != '"'; ++i) {
      // Takes the character after a backslash literally, so \" does not end the value.
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value += line[i];
    }
    if (i == line.size()) continue;  // no closing quote
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    if (from_home) {
      // Skips this line only; a folder found on an earlier line stays.
      if (!home) continue;
      while (!value.empty() && value.front() == '/') value.erase(0, 1);
      // The leading slashes had to go first, because joining an absolute path would replace home:
      // "$HOME/dl" gives "/dl", then "dl", then home/dl.
      found = value.empty() ? *home : *home / value;
    } else {
      found = std::filesystem::path(value);
    }
  }
  return found;
}

std::optional<std::filesystem::path> download_dir() {
  std::optional<std::filesystem::path> home;
  if (auto v = env_text("HOME")) home = std::filesystem::path(*v);
  std::optional<std::filesystem::path> config;
  if (auto v = env_text("XDG_CONFIG_HOME"); v && v->front() == '/') {
    config = std::filesystem::path(*v);
  } else if (home) {
    config = *home / ".config";
  }
  if (config) {
    if (auto text = read_whole_file(*config / "user-dirs.dirs", kMaxUserDirsBytes)) {
      // A file that cannot be read, or names no usable folder, falls through to Downloads. An
      // absolute entry works even without HOME.
      if (auto dir = parse_user_dir(*text, "XDG_DOWNLOAD_DIR", home)) return dir;
    }
  }
  if (home) return *home / "Downloads";
  return std::nullopt;
}

}  // namespace kivo::platform

namespace kivo::platform {

std::optional<std::filesystem::path> home_of_user(const std::string& name) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  // Both calls leave found null with rc 0 for an unknown user. The strings in pw point into buf,
  // so the path is copied out before returning.
  const int rc = name.empty() ? ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found)
                              : ::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found);
  if (rc != 0 || found == nullptr || pw.pw_dir == nullptr || pw.pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(pw.pw_dir);
}

}  // namespace kivo::platform

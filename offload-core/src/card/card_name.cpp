/*
 * Turns a volume label or a folder path into a proposed card name. Labels are compared in a folded
 * form, so spelling variants meet one list entry. A generic label gives way to the path's last
 * component, which must pass the same test; what remains is cleaned for use as a folder name, and
 * an empty result becomes nullopt.
 */
#include "card/card_name.h"

#include <array>

#include "base/text.h"
#include "base/unicode.h"
#include "volume/volume_info.h"

namespace kivo::card {

namespace {

// Entries must be in the form fold() produces, lower case without spaces, hyphens or underscores,
// or they can never match.
constexpr std::array<std::string_view, 16> kFactoryNames = {
    "sd",        "sdhc",      "sdxc",       "disk",         "card",     "noname",
    "sdcard",    "mycard",    "nolabel",    "usbdisk",      "untitled", "usbdrive",
    "newvolume", "cfexpress", "memorycard", "removabledisk"};
// Only these may carry a mount number, so "SDHC 2" stays a name of its own.
constexpr std::array<std::string_view, 4> kDefaultNames = {"noname", "nolabel", "untitled",
                                                           "newvolume"};
constexpr std::size_t kMaxNameChars = 120;

std::string fold(std::string_view text) {
  std::u32string kept;
  for (char32_t c : code_points(text)) {
    if (!is_unicode_space(c) && c != U'-' && c != U'_') kept.push_back(c);
  }
  return unicode_lower(to_utf8(kept));
}

bool one_of(std::string_view folded, auto const& names) {
  for (std::string_view n : names) {
    if (folded == n) return true;
  }
  return false;
}

// A second card with a default label shows up as "Untitled 1", "NEW VOLUME 12".
bool is_duplicate_mount_of_default(std::string_view label) {
  label = trim(label);
  std::size_t space = label.rfind(' ');
  if (space == std::string_view::npos) return false;
  std::string_view number = label.substr(space + 1);
  // At most three digits, so "Untitled 999" is generic while "Untitled 2024" is kept.
  if (number.empty() || number.size() > 3) return false;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return one_of(fold(label.substr(0, space)), kDefaultNames);
}

std::string clean(std::string_view base) {
  std::u32string out;
  for (char32_t c : code_points(base)) {
    bool keep = is_unicode_alphanumeric(c) || c == U' ' || c == U'-' || c == U'.' || c == U'_';
    out.push_back(keep ? c : U'_');
  }
  // Searching again from the start after each replacement also shrinks longer runs: "...." becomes
  // "...", "..", then ".".
  for (std::size_t at; (at = out.find(U"..")) != std::u32string::npos;) out.replace(at, 2, U".");
  while (!out.empty() && (out.back() == U'.' || out.back() == U' ')) out.pop_back();
  std::size_t lead = 0;
  while (lead < out.size() && is_unicode_space(out[lead])) ++lead;
  out.erase(0, lead);
  // Counted in code points before encoding, so the cut cannot split a UTF-8 sequence.
  if (out.size() > kMaxNameChars) out.resize(kMaxNameChars);
  return to_utf8(out);
}

// The last component, as a name: "/media/u/Day 3/" gives "Day 3"; "/" and ".." give none.
std::string last_name(const std::filesystem::path& path) {
  // A trailing separator leaves filename() empty, so step up once more; a bare root has no
  // relative path and ends the loop.
  std::filesystem::path p = path;
  while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  std::string name = path_text(p.filename());
  return name == ".." || name == "." ? "" : name;
}

}  // namespace

bool is_generic_label(std::string_view label) {
  return one_of(fold(label), kFactoryNames) || is_duplicate_mount_of_default(label);
}

std::optional<std::string> card_name_from(const std::optional<std::string>& label,
                                          const std::filesystem::path& path) {
  std::string base;
  if (label && !is_generic_label(*label)) {
    base = *label;
  } else if (std::string name = last_name(path);
             !name.empty() && name != "/" && name != "\\" && !is_generic_label(name)) {
    base = name;
  }
  // When label and folder name were both refused, base is still empty and ends as nullopt here
  // too.
  std::string name = clean(base);
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> card_name_from_volume(const std::filesystem::path& path) {
  return card_name_from(volume::volume_label(path), path);
}

}  // namespace kivo::card

/*
 * Looks for the first clip, or telling folder, that means a card must be copied whole, and words
 * the refusal around it. kept_structure_reason runs the four searches in table order and stops at
 * the first hit. The searches share names_in, which lists one folder, and has_extension, which
 * judges a name. Nothing is kept between calls, so each search reads the disk afresh.
 */
#include "clips/clip_search.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "platform/dir_list.h"

namespace kivo::clips {

namespace fs = std::filesystem;

namespace {

using Extensions = std::initializer_list<std::string_view>;

// The names of one folder's entries of the wanted sort, in byte order. A folder that cannot
// be listed yields nothing; unreadable entries are skipped.
std::vector<std::string> names_in(const fs::path& dir, bool folders) {
  std::vector<std::string> out;
  auto entries = platform::list_dir(dir);
  if (!entries) return out;
  for (const platform::DirEntry& e : *entries) {
    // A link could lead off the card, so neither a linked folder nor a linked file may stand as
    // proof of the card's kind.
    if (e.error != 0 || e.type == platform::EntryType::kLink) continue;
    // With `folders` false, whatever is neither folder nor link passes as a file.
    if ((e.type == platform::EntryType::kFolder) == folders) out.push_back(e.name);
  }
  // Sorting makes the reported clip the same whatever order the disk lists entries in. Capitals
  // sort before small letters, so "CLIPS001" comes before "clips002".
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string_view> extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension: ".RDC" has none, while "name." has an
  // empty one.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool has_extension(std::string_view name, Extensions wanted) {
  auto ext = extension(name);
  return ext && std::any_of(wanted.begin(), wanted.end(),
                            [&](std::string_view w) { return iequals_ascii(*ext, w); });
}

std::string rel_text(const fs::path& rel) { return path_text(rel); }

// Sub-folders of `rel` with one of the extensions, relative to the root.
std::vector<fs::path> subfolders_with(const fs::path& root, const fs::path& rel, Extensions ext) {
  std::vector<fs::path> out;
  for (const std::string& name : names_in(root / rel, true)) {
    // The lossy text serves only for the comparison; the path is built from the name as listed, so
    // the folder can still be opened.
    if (has_extension(lossy_utf8(name), ext)) out.push_back(rel / name);
  }
  return out;
}

}  // namespace

std::optional<std::string> find_file_with_extension(const fs::path& root, const fs::path& folder,
                                                    Extensions extensions) {
  for (const std::string& name : names_in(root / folder, false)) {
    if (has_extension(lossy_utf8(name), extensions)) return rel_text(folder / name);
  }
  return std::nullopt;
}

std::optional<std::string> find_p2_xf_clip(const fs::path& root) {
  const fs::path contents = "CONTENTS";
  if (!platform::is_folder(root / contents)) return std::nullopt;
  if (auto f = find_file_with_extension(root, contents / "VIDEO", {"mxf"})) return f;
  if (auto f = find_file_with_extension(root, contents / "AUDIO", {"mxf"})) return f;
  if (auto f = find_file_with_extension(root, contents / "CLIP", {"xml"})) return f;
  for (const std::string& name : names_in(root / contents, true)) {
    // Numbered folders such as CLIPS001 pass by their prefix. CLIP lacks the "s" and is covered by
    // the XML search above.
    if (!ascii_lower(lossy_utf8(name)).starts_with("clips")) continue;
    const fs::path clips = contents / name;
    if (auto f = find_file_with_extension(root, clips, {"mxf"})) return f;
    // Clips may sit one folder further down, as in CONTENTS/CLIPS001/C0001/C0001.MXF. Files
    // directly in the folder are tried first.
    for (const std::string& sub : names_in(root / clips, true)) {
      if (auto f = find_file_with_extension(root, clips / sub, {"mxf"})) return f;
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_red_clip(const fs::path& root) {
  if (auto f = find_file_with_extension(root, "", {"r3d"})) return f;
  for (const fs::path& rdc : subfolders_with(root, "", {"rdc"})) {
    if (auto f = find_file_with_extension(root, rdc, {"r3d"})) return f;
  }
  // An .RDM folder proves nothing by itself: an .R3D file must lie in an .RDC folder inside it.
  for (const fs::path& rdm : subfolders_with(root, "", {"rdm"})) {
    for (const fs::path& rdc : subfolders_with(root, rdm, {"rdc"})) {
      if (auto f = find_file_with_extension(root, rdc, {"r3d"})) return f;
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_avchd_clip(const fs::path& root) {
  for (const char* stream :
       {"PRIVATE/AVCHD/BDMV/STREAM", "AVCHD/BDMV/STREAM", "BDMV/STREAM", "PRIVATE/BDMV/STREAM"}) {
    if (auto f = find_file_with_extension(root, stream, {"mts", "m2ts"})) return f;
  }
  return std::nullopt;
}

std::optional<std::string> find_braw_clip(const fs::path& root) {
  if (auto f = find_file_with_extension(root, "", {"braw"})) return f;
  // Both loops use this list, and the first must finish before the second starts: a clip in any
  // sub-folder is reported in preference to the proxy folder, even one that sorts earlier.
  const std::vector<std::string> subs = names_in(root, true);
  for (const std::string& sub : subs) {
    if (auto f = find_file_with_extension(root, sub, {"braw"})) return f;
  }
  for (const std::string& sub : subs) {
    // The closing slash marks a folder rather than a clip, and the card's own spelling is kept, so
    // "pRoXy" answers "pRoXy/". Its contents are not looked at.
    if (iequals_ascii(lossy_utf8(sub), "proxy")) return rel_text(sub) + "/";
  }
  return std::nullopt;
}

std::optional<std::string> kept_structure_reason(const fs::path& root, bool media_mode) {
  if (!media_mode) return std::nullopt;
  struct Rule {
    std::optional<std::string> (*search)(const fs::path&);
    std::string_view reason;
  };
  // Order decides for a card that fits several rules: one with both CONTENTS/VIDEO/A.MXF and
  // A001.RDC gets the first reason. Each text ends in "found " because the path is appended
  // directly.
  static constexpr Rule kRules[] = {
      {find_p2_xf_clip,
       "Panasonic P2 and Canon XF cards keep their CONTENTS structure, because a clip's video, "
       "audio and metadata are separate files that belong together - found "},
      {find_red_clip,
       "RED cards keep their structure, because the .RDC folder is the clip - found "},
      {find_avchd_clip,
       "AVCHD cards keep their structure, because spanned clips depend on the BDMV index - "
       "found "},
      {find_braw_clip,
       "Blackmagic cards keep their structure, so the Proxy folder and sidecars stay beside the "
       "clips - found "},
  };
  for (const Rule& rule : kRules) {
    if (auto found = rule.search(root)) return std::string(rule.reason) + *found;
  }
  return std::nullopt;
}

}  // namespace kivo::clips

/*
 * Decides which camera wrote a folder by running a fixed chain of checks: Sony's PRIVATE folders,
 * CONTENTS, top-level extensions, DCIM, then loose files. The first check that returns a guess
 * ends the chain, so the order settles a folder that matches several. recognise_camera repeats the
 * chain on one parent after another until a level answers or the climb ends.
 * looks_like_camera_card does not use the chain and answers only yes or no. The registry is passed
 * through as const and turns model codes into names.
 */
#include "camera/recognise.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "base/text.h"
#include "camera/names.h"
#include "camera/vote.h"
#include "clips/clip_search.h"
#include "platform/dir_list.h"
#include "platform/mounts.h"
#include "volume/volume_info.h"

namespace kivo::camera {

namespace fs = std::filesystem;

namespace {

using platform::EntryType;

// The error_code overload keeps a failed lookup from throwing; a path that cannot be examined
// counts as absent.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The readable entries of a folder in listing order; none when it cannot be listed.
std::vector<platform::DirEntry> listing(const fs::path& dir) {
  auto entries = platform::list_dir(dir);
  std::vector<platform::DirEntry> out;
  if (!entries) return out;
  for (auto& e : *entries) {
    if (e.error == 0) out.push_back(std::move(e));
  }
  return out;
}

// The first entry, in listing order, that is a folder (links followed) and passes the test.
template <class Test>
std::optional<fs::path> first_folder(const fs::path& dir, Test test) {
  for (const auto& e : listing(dir)) {
    // The name test comes first, so only matching names cost a folder check. The path is joined
    // from the raw name, because the lossy form may not name the same file.
    if (test(lossy_utf8(e.name)) && platform::is_folder(dir / e.name)) return dir / e.name;
  }
  return std::nullopt;
}

std::optional<std::string> sony_clip_model(const fs::path& root) {
  // The fallback still reaches a CLIP folder when the root itself cannot be listed; if it is
  // absent too, the listing is empty and no model is found.
  fs::path clip = first_folder(root, [](std::string_view n) {
                    return iequals_ascii(n, "clip");
                  }).value_or(root / "CLIP");
  std::vector<std::string> names;
  for (const auto& e : listing(clip)) {
    if (ascii_upper(lossy_utf8(e.name)).ends_with("M01.XML")) names.push_back(e.name);
  }
  // Sorting makes the winning file independent of listing order when several name a model.
  std::sort(names.begin(), names.end());
  // One budget covers the whole folder, not each file. At zero the search gives up even if files
  // remain, but a model found with the last of it is still returned.
  std::uint64_t budget = kMaxXmlSearchBytes;
  for (const auto& name : names) {
    if (auto model = model_from_mediapro_xml(clip / name, &budget)) return model;
    if (budget == 0) break;
  }
  return std::nullopt;
}

std::optional<CameraGuess> sony(const fs::path& folder, const CameraRegistry& registry) {
  // The first of the two folders that exists decides: every path below the folder test returns, so
  // an empty M4ROOT hides a filled XDROOT.
  for (std::string_view name : {"M4ROOT", "XDROOT"}) {
    fs::path root = folder / "PRIVATE" / name;
    if (!platform::is_folder(root)) continue;
    auto model = model_from_mediapro_xml(root / "MEDIAPRO.XML");
    if (!model) model = sony_clip_model(root);
    if (!model) {
      return camera_guess(name == "XDROOT" ? "Sony-FX" : "Sony", Confidence::kMedium,
                          "Sony card, no model in metadata");
    }
    CameraGuess g;
    if (auto known = registry_lookup(registry, *model)) {
      g = camera_guess(*known, Confidence::kHigh,
                       "model '" + mark_name(*model) + "' read from card metadata, known as '" +
                           mark_name(*known) + "'");
    } else {
      // An unknown code still gives a usable label: "ILCE-9 X/2" becomes "Sony-ILCE-9-X-2".
      g = camera_guess(
          "Sony-" + collect_mapped_chars(*model), Confidence::kMedium,
          "camera '" + mark_name(*model) + "' is not registered yet - please give it a name");
      g.needs_registration = true;
    }
    // The code is kept as read, not in its label form, so that it can serve as the registry key.
    g.model_code = *model;
    return g;
  }
  return std::nullopt;
}

// Once CONTENTS is a folder this ends in a guess, so a DCIM folder beside it is not consulted.
std::optional<CameraGuess> contents(const fs::path& folder, const CameraRegistry& registry) {
  fs::path c = folder / "CONTENTS";
  if (!platform::is_folder(c)) return std::nullopt;
  // Either sign is enough for P2. CLIP alone is not, and it does not match the "CLIPS" prefix
  // below either.
  if (path_exists(c / "LASTCLIP.TXT") ||
      (platform::is_folder(c / "CLIP") && platform::is_folder(c / "VIDEO"))) {
    auto model = model_from_clip_xml(c / "CLIP");
    return camera_guess(model ? panasonic_model_name(*model) : "Panasonic", Confidence::kMedium,
                        "Panasonic P2 CONTENTS/ structure");
  }
  auto clips =
      first_folder(c, [](std::string_view n) { return ascii_upper(n).starts_with("CLIPS"); });
  if (!clips) return unknown_camera("CONTENTS/ card, maker not determined");
  if (auto model = model_from_clip_xml(*clips)) {
    return camera_guess(canon_model_name(*model), Confidence::kMedium,
                        "Canon Cinema EOS CONTENTS/CLIPS structure, model from clip XML");
  }
  if (auto voted = camera_from_media(*clips, registry)) return voted;
  return camera_guess("Canon", Confidence::kMedium, "Canon Cinema EOS CONTENTS/CLIPS structure");
}

// rdc and rdm count only as real folders and r3d only as a file, so "notes.rdm" does not make a
// RED card.
std::optional<CameraGuess> file_kinds(const fs::path& folder, const Extensions& ext,
                                      const CameraRegistry& registry) {
  auto file = [&](std::string_view e) { return ext.files.count(std::string(e)) > 0; };
  auto dir = [&](std::string_view e) { return ext.folders.count(std::string(e)) > 0; };
  if (dir("rdc") || dir("rdm") || file("r3d")) {
    // The vote can give a more exact name, so the plain maker is only the fallback.
    if (auto voted = camera_from_media(folder, registry)) return voted;
    return camera_guess("RED", Confidence::kHigh, "RED .RDC/.R3D clip structure");
  }
  if (file("braw")) {
    if (auto voted = camera_from_media(folder, registry)) return voted;
    return camera_guess("Blackmagic", Confidence::kHigh, "Blackmagic RAW (.braw) files present");
  }
  if (file("insv") || file("insp")) {
    return camera_guess("Insta360", Confidence::kHigh, "Insta360 (.insv/.insp) files present");
  }
  if (file("ari")) return camera_guess("ARRI", Confidence::kMedium, "ARRIRAW (.ari) files present");
  return std::nullopt;
}

std::optional<CameraGuess> dcim(const fs::path& folder, const CameraRegistry& registry) {
  fs::path d = folder / "DCIM";
  if (!platform::is_folder(d)) return std::nullopt;
  if (auto voted = camera_from_media(d, registry)) return voted;
  if (auto maker = maker_from_dcim_marker(d)) {
    return camera_guess(*maker, Confidence::kMedium, "DCIM card, maker from folder marker");
  }
  return unknown_camera("DCIM camera card, maker marker not recognised");
}

std::optional<CameraGuess> loose_files(const fs::path& folder, const Extensions& ext,
                                       const CameraRegistry& registry) {
  std::optional<CameraGuess> g = camera_from_media(folder, registry);
  if (!g) {
    if (auto maker = maker_from_raw_extension(ext.files)) {
      g = camera_guess(*maker, Confidence::kLow, "distinctive RAW files present");
    }
  }
  // Both sources above judge files alone, so neither proves a card layout.
  if (g) g->card_structure = false;
  return g;
}

// A DCIM folder named like 100CANON: three digits reading 100 or more.
bool numbered_dcim_folder(std::string_view name) {
  if (name.size() < 3) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  // With three digits established, the first one settles the range: "100CANON" passes and
  // "099TEST" does not.
  return name[0] >= '1';
}

// A trailing slash would waste a step of the climb, since the parent of "/card/" is "/card". A
// lone "/" is kept, and "//" becomes "/".
fs::path without_trailing_slashes(const fs::path& p) {
  std::string s = p.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

Extensions top_level_extensions(const fs::path& folder) {
  Extensions out;
  for (const auto& e : listing(folder)) {
    std::string name = lossy_utf8(e.name);
    auto ext = name_extension(name);
    if (!ext || ext->empty()) continue;
    (e.type == EntryType::kFolder ? out.folders : out.files).insert(ascii_lower(*ext));
  }
  return out;
}

std::optional<CameraGuess> recognise_at_level(const fs::path& folder,
                                              const CameraRegistry& registry) {
  if (auto g = sony(folder, registry)) return g;
  if (auto g = contents(folder, registry)) return g;
  // Listed only after the two folder checks have failed, then shared by file_kinds and
  // loose_files.
  Extensions ext = top_level_extensions(folder);
  if (auto g = file_kinds(folder, ext, registry)) return g;
  if (auto g = dcim(folder, registry)) return g;
  return loose_files(folder, ext, registry);
}

bool is_volume_root(const fs::path& path) {
  fs::path p = without_trailing_slashes(path);
  if (p.empty() || p == "/") return true;
  auto resolved = platform::resolve_path(p);
  auto root = volume::volume_root(p);
  // A failed lookup gives false, so the climb goes on to the parent.
  return resolved && root && *resolved == *root;
}

CameraGuess recognise_camera(const fs::path& card, const CameraRegistry& registry) {
  fs::path level = without_trailing_slashes(card);
  while (true) {
    if (auto g = recognise_at_level(level, registry)) return *g;
    // Checked after the level was tried, so the volume root is itself examined, but nothing above
    // it is.
    if (is_volume_root(level)) break;
    fs::path parent = level.parent_path();
    // Ends the climb for a relative path: "Footage" has an empty parent.
    if (parent.empty() || parent == level) break;
    level = parent;
  }
  return no_camera_signature("no known camera signature on the card; filing under Source_01");
}

bool looks_like_camera_card(const fs::path& card) {
  for (std::string_view name : {"M4ROOT", "XDROOT"}) {
    fs::path root = card / "PRIVATE" / name;
    if (platform::is_folder(root) &&
        (platform::is_folder(root / "CLIP") || platform::is_folder(root / "Clip"))) {
      return true;
    }
  }
  if (clips::find_p2_xf_clip(card)) return true;
  if (platform::is_folder(card / "DCIM")) {
    for (const auto& e : listing(card / "DCIM")) {
      // Folders are judged by their number and other entries, links included, as sample files.
      if (e.type != EntryType::kFolder ? is_sample_file(e.name) : numbered_dcim_folder(e.name)) {
        return true;
      }
    }
  }
  Extensions ext = top_level_extensions(card);
  if (clips::find_red_clip(card) || ext.folders.count("rdc")) return true;
  return std::any_of(ext.files.begin(), ext.files.end(), [](const std::string& e) {
    return e == "braw" || e == "insv" || e == "insp" || e == "ari";
  });
}

}  // namespace kivo::camera

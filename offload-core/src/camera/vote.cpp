/*
 * Reads the metadata of a handful of files and turns the model found most often into a camera
 * guess. Each sample goes to the still or the clip reader by its extension, and what comes back is
 * tallied under one trimmed key. The registry is asked for the winning key before the maker rules,
 * so a registered name beats a built-in one. The tally lives for one call, and the helpers keep no
 * state.
 */
#include "camera/vote.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "camera/names.h"
#include "exif/exif_reader.h"
#include "media/clip_meta.h"

namespace kivo::camera {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxSamples = 12;
constexpr std::size_t kPerFolder = 3;

// A key is unique in the tally, trimmed and never empty, and its entry starts at a count of 1.
struct ModelTally {
  std::string maker;  // as the first file with this key gave it
  std::string key;
  std::uint64_t count = 0;
  std::int64_t latest = 0;  // nanoseconds since 1970
};

std::vector<fs::path> samples_of(const fs::path& folder) {
  std::vector<fs::path> samples = sample_files(folder, kPerFolder);
  for (const auto& e : sorted_entries(folder)) {
    std::error_code ec;
    if (!e.is_directory(ec)) continue;
    if (samples.size() >= kMaxSamples) break;
    // The last folder gets only what is left: after 11 samples, min(12 - 11, 3) takes one file.
    auto more = sample_files(e.path(), std::min(kMaxSamples - samples.size(), kPerFolder));
    samples.insert(samples.end(), more.begin(), more.end());
  }
  return samples;
}

bool is_still_extension(std::string_view ext) {
  static constexpr std::array<std::string_view, 9> kStills = {"jpeg", "jpg", "nef", "arw", "rw2",
                                                              "cr2",  "cr3", "raf", "dng"};
  for (auto s : kStills) {
    if (s == ext) return true;
  }
  return false;
}

// Last modification, links followed; 1970 when it cannot be read.
std::int64_t modified_ns(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::string mapped_compact(std::string_view key) {
  return collect_mapped_chars(remove_white_space(key));
}

// "NIKON Z 6_2" loses its first five characters and its spaces, giving "Z6_2", and the suffix then
// turns it into "Z6II". A key without the prefix is kept whole.
std::string nikon_label(std::string_view key) {
  std::string upper = ascii_upper(key);
  std::string text =
      upper.size() >= 5 && upper.starts_with("NIKON") ? upper.substr(5) : std::string(key);
  text = remove_white_space(trim(text));
  text = replace_all(replace_all(text, "_3", "III"), "_2", "II");
  return "Nikon-" + collect_mapped_chars(text);
}

std::string generic_label(std::string_view maker, std::string_view key) {
  std::string_view trimmed = trim(maker);
  std::size_t end = 0;
  while (end < trimmed.size() && white_space_len(trimmed, end) == 0) ++end;
  std::string_view word = trimmed.substr(0, end);
  std::string_view model = trim(key);
  // Drops a maker repeated in the model: "Insta360" with "Insta360 X3" leaves "X3". For "DJI" with
  // "dji" nothing is left, and the maker stands alone as "Dji".
  if (ascii_upper(model).starts_with(ascii_upper(word))) model = trim(model.substr(word.size()));
  std::string compact = remove_white_space(model);
  std::string label = collect_mapped_chars(capitalise_maker(word));
  if (compact.empty() || iequals_ascii(compact, word)) return label;
  return label + "-" + collect_mapped_chars(compact);
}

std::optional<std::string> maker_label(std::string_view maker, std::string_view key) {
  std::string um = ascii_upper(maker), uk = ascii_upper(key);
  if (um.contains("NIKON") || uk.starts_with("NIKON")) return nikon_label(key);
  if (um.contains("CANON") || uk.starts_with("CANON")) return canon_model_name(key);
  if (um.contains("PANASONIC")) return panasonic_model_name(key);
  if (um.contains("FUJI")) return fujifilm_model_name(key);
  if (um.contains("BLACKMAGIC") || uk.starts_with("BLACKMAGIC")) return blackmagic_model_name(key);
  if (um.contains("GOPRO")) return "GoPro-" + mapped_compact(key);
  if (um.contains("APPLE")) return "Apple-" + mapped_compact(key);
  // Inner spaces stay in here and come out as hyphens, "PXW FX9" as "PXW-FX9", unlike the makers
  // that go through mapped_compact.
  if (um.contains("SONY")) return "Sony-" + collect_mapped_chars(trim(key));
  // Three letters can easily occur inside another maker's name, so the model must agree; "SCARLET"
  // fails this and falls through to generic_label as "Red-SCARLET".
  if (um.contains("RED") &&
      (uk.contains("KOMODO") || uk.contains("RAPTOR") || uk.contains("DSMC"))) {
    return "RED-" + mapped_compact(key);
  }
  if (um.contains("ARRI")) return "ARRI-" + mapped_compact(key);
  if (!trim(maker).empty()) return generic_label(maker, key);
  return std::nullopt;
}

}  // namespace

std::optional<CameraGuess> camera_from_media(const fs::path& folder,
                                             const CameraRegistry& registry) {
  std::vector<ModelTally> tally;
  std::uint64_t keyed = 0;
  for (const auto& sample : samples_of(folder)) {
    std::string ext = lower_extension(sample);
    if (ext.empty()) continue;
    auto meta =
        is_still_extension(ext) ? exif::read_exif_model(sample) : media::read_clip_metadata(sample);
    if (!meta) continue;
    std::string key(trim(meta->model.value_or("")));
    if (key.empty()) key = trim(meta->maker.value_or(""));
    if (key.empty()) continue;
    ++keyed;
    std::int64_t time = modified_ns(sample);
    auto it = std::find_if(tally.begin(), tally.end(), [&](const auto& t) { return t.key == key; });
    if (it != tally.end()) {
      ++it->count;
      it->latest = std::max(it->latest, time);
    } else {
      tally.push_back({meta->maker.value_or(""), key, 1, time});
    }
  }
  if (tally.empty()) return std::nullopt;
  // win points into tally, so nothing may be added to it from here on.
  const ModelTally* win = &tally.front();
  for (const auto& t : tally) {
    // At equal counts the newer file decides, and >= lets the entry seen later win equal times:
    // two FX6 and then two FX3, all at 100, give FX3. A strict > would give FX6.
    if (t.count > win->count || (t.count == win->count && t.latest >= win->latest)) win = &t;
  }

  std::string note = "model '" + mark_name(win->key) + "' read from EXIF";
  if (tally.size() > 1) {
    // keyed leaves out samples without a model or maker, so the total can be below the number of
    // files read.
    note += " (" + std::to_string(win->count) + " of " + std::to_string(keyed) +
            " sampled stills; mixed-model card, majority wins)";
  }
  std::string label;
  if (auto name = registry_lookup(registry, win->key)) {
    label = *name;
    note += ", known as '" + mark_name(*name) + "'";
  } else if (auto by_maker = maker_label(win->maker, win->key)) {
    label = *by_maker;
  } else {
    return std::nullopt;
  }
  CameraGuess guess = camera_guess(std::move(label), Confidence::kHigh, std::move(note));
  guess.model_code = win->key;
  return guess;
}

}  // namespace kivo::camera

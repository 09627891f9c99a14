/*
 * Builds the answers of camera recognition and picks the files it samples. The two fallback
 * builders end in camera_guess and differ only in card_structure. sample_files takes a folder's
 * entries in the order sorted_entries gives and keeps those whose lower-cased extension is in a
 * fixed list, so it judges by name alone.
 */
#include "camera/guess.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "base/text.h"

namespace kivo::camera {

namespace fs = std::filesystem;

std::string_view confidence_text(Confidence c) {
  switch (c) {
    case Confidence::kHigh:
      return "High";
    case Confidence::kMedium:
      return "Medium";
    case Confidence::kLow:
      // kLow shares the final return, which also gives a value outside the enum a text.
      break;
  }
  return "Low";
}

CameraGuess camera_guess(std::string label, Confidence confidence, std::string note) {
  CameraGuess g;
  g.label = std::move(label);
  g.confidence = confidence;
  g.note = std::move(note);
  return g;
}

CameraGuess unknown_camera(std::string note) {
  return camera_guess("Source_01", Confidence::kLow, std::move(note));
}

CameraGuess no_camera_signature(std::string note) {
  CameraGuess g = unknown_camera(std::move(note));
  g.card_structure = false;
  return g;
}

std::optional<std::string_view> name_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension. "clip.mp4.bak" gives "bak", and "clip."
  // gives an empty text rather than nothing.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string lower_extension(const fs::path& p) {
  std::string name = path_text(p.filename());
  auto ext = name_extension(name);
  return ext ? ascii_lower(*ext) : std::string();
}

bool is_sample_file(const fs::path& p) {
  static constexpr std::array<std::string_view, 19> kSampleExtensions = {
      "jpeg", "braw", "insv", "jpg", "nef", "arw", "rw2", "cr2", "cr3", "raf",
      "dng",  "mp4",  "mov",  "m4v", "mxf", "crm", "r3d", "ari", "3gp"};
  std::string ext = lower_extension(p);
  return std::find(kSampleExtensions.begin(), kSampleExtensions.end(), ext) !=
         kSampleExtensions.end();
}

std::vector<fs::directory_entry> sorted_entries(const fs::path& folder) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  while (!ec && it != end) {
    out.push_back(*it);
    // An error midway ends the loop without throwing; the entries gathered so far are kept.
    it.increment(ec);
  }
  // Directory order is unspecified, so without the sort the samples could differ between runs.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  return out;
}

std::vector<fs::path> sample_files(const fs::path& folder, std::size_t n) {
  std::vector<fs::path> out;
  for (const auto& e : sorted_entries(folder)) {
    if (out.size() >= n) break;
    if (is_sample_file(e.path())) out.push_back(e.path());
  }
  return out;
}

}  // namespace kivo::camera

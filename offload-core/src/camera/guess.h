// What camera recognition answers, and the sampling test the metadata vote shares.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::camera {

enum class Confidence { kHigh, kMedium, kLow };

// "High", "Medium" or "Low".
std::string_view confidence_text(Confidence c);

struct CameraGuess {
  std::string label;
  Confidence confidence = Confidence::kLow;
  std::optional<std::string> model_code;  // the registry key, as read from the card's metadata
  bool needs_registration = false;
  std::string note;
  bool card_structure = true;  // read by the drive list only; not part of the command's answer
};

CameraGuess camera_guess(std::string label, Confidence confidence, std::string note);
CameraGuess unknown_camera(std::string note);       // "Source_01", Low, card structure
CameraGuess no_camera_signature(std::string note);  // "Source_01", Low, no card structure

// The text after the last "." of a file name; nothing when there is no ".", or the only one
// leads the name (".DS_Store").
std::optional<std::string_view> name_extension(std::string_view name);
// The ASCII lower-case extension of the path's last component, or empty.
std::string lower_extension(const std::filesystem::path& p);

bool is_sample_file(const std::filesystem::path& p);
// The first n entries of the folder (files or folders) that pass is_sample_file, by name bytes.
std::vector<std::filesystem::path> sample_files(const std::filesystem::path& folder, std::size_t n);

// The folder's entries, sorted by name bytes; a folder that cannot be listed gives none.
std::vector<std::filesystem::directory_entry> sorted_entries(const std::filesystem::path& folder);

}  // namespace kivo::camera

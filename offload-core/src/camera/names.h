// Maker and model names: labels built from a maker's model text, makers named by DCIM folder
// names or raw file extensions, and the model read from a card's XML metadata.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kivo::camera {

// XML metadata larger than this is not read (counts as no model).
inline constexpr std::uintmax_t kMaxXmlBytes = 16 * 1024 * 1024;
// What one search for a model over many XML files reads at most. Each file costs at least
// kXmlFileCost, also one too large to read, so a card of countless tiny files ends it too.
inline constexpr std::uint64_t kMaxXmlSearchBytes = 256 * 1024 * 1024;
inline constexpr std::uint64_t kXmlFileCost = 4096;

// Every character that is not an ASCII letter or digit becomes "-".
std::string collect_mapped_chars(std::string_view text);
std::string replace_all(std::string_view text, std::string_view pattern,
                        std::string_view replacement);
std::string capitalise_maker(std::string_view maker);

std::string canon_model_name(std::string_view model);
std::string panasonic_model_name(std::string_view model);
std::string fujifilm_model_name(std::string_view model);
std::string blackmagic_model_name(std::string_view model);

std::optional<std::string> maker_from_dcim_marker(const std::filesystem::path& dcim);
std::optional<std::string> maker_from_raw_extension(const std::set<std::string>& extensions);

// The modelName attribute of the first <Device tag (Sony MEDIAPRO.XML and clip XML). Within a
// search, `budget` is what it may still read (read_xml_text).
std::optional<std::string> model_from_mediapro_xml(const std::filesystem::path& file,
                                                   std::uint64_t* budget = nullptr);
// The text of the first ModelName element in the XML files of a clip folder or of the
// folders one level below it (P2 and Cinema EOS clip metadata), reading at most `budget`.
std::optional<std::string> model_from_clip_xml(const std::filesystem::path& folder,
                                               std::uint64_t budget = kMaxXmlSearchBytes);
// The searches of the two readers within one XML text.
std::optional<std::string> device_model_attribute(std::string_view xml);
std::optional<std::string> model_name_element(std::string_view xml);

// An XML file's text when it is at most kMaxXmlBytes and valid UTF-8. With a `budget`, the
// file's cost is taken from it first; a file it cannot cover is not read and sets it to 0, which
// ends the search.
std::optional<std::string> read_xml_text(const std::filesystem::path& file,
                                         std::uint64_t* budget = nullptr);

}  // namespace kivo::camera

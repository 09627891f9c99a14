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
// How many XML files one search for a model reads at most.
inline constexpr std::size_t kMaxXmlFiles = 64;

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

// The modelName attribute of the first <Device tag (Sony MEDIAPRO.XML and clip XML).
std::optional<std::string> model_from_mediapro_xml(const std::filesystem::path& file);
// The text of the first ModelName element in the XML files of a clip folder or of the
// folders one level below it (P2 and Cinema EOS clip metadata).
std::optional<std::string> model_from_clip_xml(const std::filesystem::path& folder);
// The searches of the two readers within one XML text.
std::optional<std::string> device_model_attribute(std::string_view xml);
std::optional<std::string> model_name_element(std::string_view xml);

// An XML file's text when it is at most kMaxXmlBytes and valid UTF-8.
std::optional<std::string> read_xml_text(const std::filesystem::path& file);

}  // namespace kivo::camera

// The card name proposed when the operator picks a card: its volume label, unless every card
// gets that label from the factory, else the chosen folder's name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::card {

// A label that cameras, card makers or systems give every card ("NO NAME", "Untitled 2").
bool is_generic_label(std::string_view label);

// The proposal for a card root or a folder the operator chose, safe as a folder name.
std::optional<std::string> card_name_from_volume(const std::filesystem::path& path);
// The same from a label already read.
std::optional<std::string> card_name_from(const std::optional<std::string>& label,
                                          const std::filesystem::path& path);

}  // namespace kivo::card

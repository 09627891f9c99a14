// Folder layouts: a pattern such as "{client}/{date}_{project}/{camera} {label}/{card}" of
// folder levels made of literal text and parts in braces. Parsing refuses with the operator's
// message; the layout is written back in canonical form and described in words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace kivo::layout {

// The order matters: duplicates are reported in it.
enum class LayoutPart : std::uint8_t { kClient, kProject, kDate, kCamera, kCard, kLabel };
inline constexpr LayoutPart kAllParts[] = {LayoutPart::kClient, LayoutPart::kProject,
                                           LayoutPart::kDate,   LayoutPart::kCamera,
                                           LayoutPart::kCard,   LayoutPart::kLabel};

enum class DateStyle : std::uint8_t { kYyyyMmDd, kYyyymmdd, kYymmdd, kDdmmyyyy };

// Literal text (never empty, kept as written) or a part.
using LayoutPiece = std::variant<std::string, LayoutPart>;
using LayoutLevel = std::vector<LayoutPiece>;

struct Layout {
  std::vector<LayoutLevel> levels;  // from the destination root down
  DateStyle date_style = DateStyle::kYyyyMmDd;
  friend bool operator==(const Layout&, const Layout&) = default;
};

inline constexpr std::string_view kPresetPattern =
    "{client}/{date}_{project}/{camera} {label}/{card}";

std::string_view part_token(LayoutPart part);         // "client"
std::string_view part_display_name(LayoutPart part);  // "Client"
std::string_view date_style_word(DateStyle style);    // "yyyy-mm-dd"

// A blank pattern is the preset. Errors are the operator's texts (kind invalid input); the
// text of the pattern they quote is cut by quoted_value.
Result<Layout> parse_layout(std::string_view pattern);
Status validate_layout(const Layout& layout);

std::string layout_pattern(const Layout& layout);
// Levels joined by " / ", parts by their display names.
std::string describe_layout(const Layout& layout);

}  // namespace kivo::layout

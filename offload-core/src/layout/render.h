// Rendering a layout for one card: each level filled from the fields (a blank part takes its
// glue with it), cleaned into a safe folder name, empty names left out.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "layout/layout.h"
#include "layout/layout_fields.h"

namespace kivo::layout {

// Longest folder name, in bytes of UTF-8, that Linux and the usual destinations take.
inline constexpr std::size_t kMaxNameBytes = 255;

std::string render_level(const LayoutLevel& pieces, const LayoutFields& fields, DateStyle style);
// One folder name: no character a destination refuses, no dot or space at the end, no dot at
// the start, at most kMaxNameBytes. May be empty.
std::string clean_level(std::string_view text);
// A YYYY-MM-DD value in the style; any other value unchanged.
std::string format_date_part(DateStyle style, std::string_view value);

// The folder names of every level, empty ones left out (the preview).
std::vector<std::string> render(const Layout& layout, const LayoutFields& fields);
// Those of the levels before the first that holds a camera, card or label part.
std::vector<std::string> render_session_path(const Layout& layout, const LayoutFields& fields);
// The card folder below the destination root; empty when every level comes out empty.
std::filesystem::path render_card_path(const Layout& layout, const LayoutFields& fields);

}  // namespace kivo::layout

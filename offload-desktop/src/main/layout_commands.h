// The folder-layout commands: the preview, the active preset, the hidden built-in layouts, and
// the operator's saved layouts.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "main/args.h"
#include "main/call.h"
#include "main/json.h"
#include "settings/settings.h"

namespace kivo::main {

// Saved layouts kept at most: far more than a menu of them can show. Each holds a pattern of up
// to a path's length, and every settings command reads and rewrites them all.
inline constexpr std::size_t kSavedLayouts = 50;

// The position of the first saved layout named exactly `name` (letter case counts, nothing is
// trimmed).
std::optional<std::size_t> find_custom_layout(const std::vector<settings::CustomLayout>& layouts,
                                              std::string_view name);

Result<OrderedJson> render_layout(const Args& a, const Call& c);
Result<OrderedJson> set_layout_preset(const Args& a, const Call& c);
Result<OrderedJson> set_hidden_layouts(const Args& a, const Call& c);
Result<OrderedJson> save_custom_layout(const Args& a, const Call& c);
Result<OrderedJson> delete_custom_layout(const Args& a, const Call& c);

}  // namespace kivo::main

/*
 * Checks and edits the folder-layout part of the settings, and previews a pattern without touching
 * them. The commands that write do so inside a change_settings callback, where they test the
 * current settings and modify them in one step; a callback that returns an error leaves the stored
 * settings as they were. The active preset is a string, either a built-in name or "custom:" plus a
 * saved layout's name, so saving and deleting must keep it in step with the list.
 */
#include "main/layout_commands.h"

#include <algorithm>
#include <string>

#include "base/text.h"
#include "layout/layout.h"
#include "layout/render.h"
#include "main/answers.h"
#include "main/settings_commands.h"
#include "settings/settings_file.h"

namespace kivo::main {

namespace {

using settings::CustomLayout;
using settings::Settings;

// Keeps saved names apart from built-in ones within the one preset string.
constexpr std::string_view kCustomPrefix = "custom:";
// Names of saved layouts are cut to this many characters.
constexpr std::size_t kLayoutNameChars = 24;

// The built-in layouts, in the order the hidden list keeps them.
constexpr std::string_view kBuiltIns[] = {"full", "noclient", "simple"};
// Names the built-in presets and the page's own menu entries use, in lower case.
constexpr std::string_view kReservedNames[] = {"new",    "full",     "simple",
                                               "custom", "noclient", "no client"};

OrderedJson layouts_json(const std::vector<CustomLayout>& layouts) {
  OrderedJson list = OrderedJson::array();
  for (const CustomLayout& l : layouts) {
    list.push_back(OrderedJson{{"name", l.name}, {"pattern", l.pattern}});
  }
  return list;
}

}  // namespace

std::optional<std::size_t> find_custom_layout(const std::vector<CustomLayout>& layouts,
                                              std::string_view name) {
  for (std::size_t i = 0; i < layouts.size(); ++i) {
    if (layouts[i].name == name) return i;
  }
  return std::nullopt;
}

Result<OrderedJson> render_layout(const Args& a, const Call&) {
  auto parsed = layout::parse_layout(a.text("pattern"));
  if (!parsed) return fail(std::move(parsed.error()));
  const LayoutFields& f = a.layout_fields("fields");
  // Two structs share this name: the argument's fields are copied into the layout engine's own.
  layout::LayoutFields fields{f.client, f.project, f.date, f.camera, f.card, f.label};
  return to_json(LayoutPreview{layout::render(*parsed, fields), layout::describe_layout(*parsed),
                               layout::layout_pattern(*parsed)});
}

Result<OrderedJson> set_layout_preset(const Args& a, const Call&) {
  const std::string& preset = a.text("preset");
  return change_settings([&](Settings& s) -> Result<OrderedJson> {
    if (preset == "full" || preset == "simple" || preset == "noclient") {
      s.layout_preset = preset;
    } else if (preset.starts_with(kCustomPrefix)) {
      // Everything after the prefix, unaltered. A bare "custom:" gives an empty name, which is
      // then looked up like any other.
      std::string_view name = std::string_view(preset).substr(kCustomPrefix.size());
      if (!find_custom_layout(s.custom_layouts, name)) {
        return fail(
            Error::invalid_input("there is no saved layout called '" + quoted_value(name) + "'"));
      }
      s.layout_preset = preset;
    } else {
      // An unknown preset is not an error: "Simple", with its capital, ends up as "full".
      s.layout_preset = "full";
    }
    return nullptr;
  });
}

Result<OrderedJson> set_hidden_layouts(const Args& a, const Call&) {
  const std::vector<std::string>& names = a.texts("names");
  std::vector<std::string> hidden;
  // Walking the built-ins, not the request, fixes the order and drops repeats and unknown names:
  // {"simple", "x", "full", "simple"} becomes {"full", "simple"}.
  for (std::string_view b : kBuiltIns) {
    if (std::find(names.begin(), names.end(), b) != names.end()) hidden.emplace_back(b);
  }
  return change_settings([&](Settings& s) -> Result<OrderedJson> {
    s.hidden_layouts = hidden;
    return to_json(hidden);
  });
}

Result<OrderedJson> save_custom_layout(const Args& a, const Call&) {
  // Parsed before the name is looked at, so when both are wrong the pattern's error is the one
  // answered.
  auto parsed = layout::parse_layout(a.text("pattern"));
  if (!parsed) return fail(std::move(parsed.error()));
  // Cut after trimming, with no second trim: a cut inside a run of blanks keeps the blank.
  const std::string name = first_chars(trim(a.text("name")), kLayoutNameChars);
  if (name.empty()) return fail(Error::invalid_input("give the layout a name"));
  // The reserved list is in lower case, so this makes the comparison ignore ASCII case. It sees
  // the cut name, the one that would be stored.
  const std::string lower = ascii_lower(name);
  if (std::find(std::begin(kReservedNames), std::end(kReservedNames), lower) !=
      std::end(kReservedNames)) {
    return fail(Error::invalid_input("'" + quoted_value(name) +
                                     "' is already a built-in preset - choose another name"));
  }
  const std::optional<std::string>& replace_arg = a.opt_text("replace");
  // An empty "replace" means the same as none.
  const bool replacing = replace_arg && !replace_arg->empty();
  const CustomLayout entry{name, layout::layout_pattern(*parsed)};
  return change_settings([&](Settings& s) -> Result<OrderedJson> {
    for (const CustomLayout& l : s.custom_layouts) {
      // A clash ignores ASCII case, but the layout being replaced is excused by its exact name.
      // Replacing "interviews" with "Interviews" passes; taking "B-ROLL" while "B-roll" exists
      // fails, whatever is being replaced.
      if (iequals_ascii(l.name, name) && !(replacing && l.name == *replace_arg)) {
        return fail(Error::invalid_input("a layout called '" + quoted_value(name) +
                                         "' already exists - choose another name"));
      }
    }
    // Stays empty when the layout to replace is gone; the save then counts as a new layout and
    // must fit the bound.
    std::optional<std::size_t> at;
    if (replacing) at = find_custom_layout(s.custom_layouts, *replace_arg);
    if (at) {
      // Overwritten in place, so the list keeps its order, and a full list still allows it since
      // nothing is added.
      s.custom_layouts[*at] = entry;
    } else if (s.custom_layouts.size() >= kSavedLayouts) {
      return fail(Error::invalid_input("there are already " + std::to_string(kSavedLayouts) +
                                       " saved layouts - delete one before you save another"));
    } else {
      s.custom_layouts.push_back(entry);
    }
    // Saving also selects the layout. This keeps the preset valid when the active layout is
    // renamed, and it makes a renamed inactive one active.
    s.layout_preset = std::string(kCustomPrefix) + entry.name;
    return layouts_json(s.custom_layouts);
  });
}

Result<OrderedJson> delete_custom_layout(const Args& a, const Call&) {
  const std::string& name = a.text("name");
  return change_settings([&](Settings& s) -> Result<OrderedJson> {
    // Removes every layout with exactly this name, not just the first, so no namesake is left
    // behind when the preset moves away.
    std::erase_if(s.custom_layouts, [&](const CustomLayout& l) { return l.name == name; });
    // Tested even if nothing was erased, so a preset naming a layout that no longer exists is
    // reset too.
    if (s.layout_preset == std::string(kCustomPrefix) + name) s.layout_preset = "full";
    return layouts_json(s.custom_layouts);
  });
}

}  // namespace kivo::main

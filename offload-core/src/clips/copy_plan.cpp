#include "clips/copy_plan.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/text.h"
#include "clips/clip_search.h"
#include "clips/media_kind.h"

namespace kivo::clips {

namespace fs = std::filesystem;

namespace {

struct Listed {
  std::string rel;     // card-relative path text
  std::string name;    // last component
  std::string folder;  // parent, "" at the top level
};

Listed listed(const fs::path& rel) {
  return {path_text(rel), lossy_utf8(rel.filename().native()), path_text(rel.parent_path())};
}

struct Member {
  std::string rel;
  std::string name;
};

// Places one bundle under the first free stem: the stem itself, else stem + "_2", "_3" ...
void place_bundle(const std::string& folder, const std::string& stem, const std::string& prefix,
                  const std::vector<Member>& members, std::unordered_set<std::string>& taken,
                  CopyPlan& plan) {
  auto destination = [&](const std::string& c, const Member& m) {
    return prefix + c + m.name.substr(stem.size());
  };
  auto free = [&](const std::string& c) {
    return std::none_of(members.begin(), members.end(), [&](const Member& m) {
      return taken.contains(ascii_lower(destination(c, m)));
    });
  };
  std::string candidate = stem;
  for (std::uint64_t n = 2; !free(candidate); ++n) candidate = stem + "_" + std::to_string(n);
  if (candidate != stem) plan.renamed_bundles.push_back({folder, stem, candidate});
  for (const Member& m : members) {
    std::string dest = destination(candidate, m);
    taken.insert(ascii_lower(dest));
    plan.destinations.emplace(m.rel, std::move(dest));
    ++plan.clip_files;
  }
}

}  // namespace

std::optional<std::string> clip_stem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(0, dot));
}

bool is_thumbnail_folder(std::string_view folder) {
  const std::size_t slash = folder.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? folder : folder.substr(slash + 1);
  for (std::string_view name : {"THUMB", "THMBNL", "THUMBS", "THUMBNAIL", "THUMBNAILS"}) {
    if (iequals_ascii(last, name)) return true;
  }
  return false;
}

Result<CopyPlan> build_copy_plan(const fs::path& root, std::span<const fs::path> files,
                                 bool media_mode) {
  if (auto reason = kept_structure_reason(root, media_mode)) {
    return fail(Error::invalid_input(std::move(*reason)));
  }
  CopyPlan plan;
  if (!media_mode) {
    for (const fs::path& f : files) {
      std::string rel = path_text(f);
      plan.destinations.emplace(rel, rel);
    }
    return plan;
  }

  std::vector<Listed> all;
  all.reserve(files.size());
  for (const fs::path& f : files) all.push_back(listed(f));

  // The stems of each folder, longest first so a sidecar joins the most specific clip.
  std::unordered_map<std::string, std::vector<std::string>> stems;
  for (const Listed& l : all) {
    if (l.name.starts_with('.') || !is_media_file(l.name)) continue;
    stems[l.folder].push_back(*clip_stem(l.name));
  }
  for (auto& [folder, list] : stems) {
    std::sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }

  // Bundles keyed by (folder, stem): the map's order is the order they are placed in.
  std::map<std::pair<std::string, std::string>, std::vector<Member>> bundles;
  for (Listed& l : all) {
    if (l.name.starts_with('.')) {
      plan.left_on_card.push_back(std::move(l.rel));
      continue;
    }
    std::optional<std::string> stem;
    if (is_media_file(l.name)) {
      ++plan.media_files;
      stem = clip_stem(l.name);
    } else if (auto it = stems.find(l.folder); it != stems.end()) {
      for (const std::string& s : it->second) {
        if (l.name.size() >= s.size() &&
            iequals_ascii(std::string_view(l.name).substr(0, s.size()), s)) {
          stem = s;
          break;
        }
      }
    }
    if (!stem) {
      plan.left_on_card.push_back(std::move(l.rel));
      continue;
    }
    bundles[{l.folder, *stem}].push_back({std::move(l.rel), std::move(l.name)});
  }

  std::unordered_set<std::string> taken;  // placed destinations, ASCII lower case
  for (const auto& [key, all_members] : bundles) {
    const auto& [folder, stem] = key;
    const std::string prefix = is_thumbnail_folder(folder) ? "thumbs/" : "";
    // Members that differ only in letter case after the stem is replaced (A001.xml and
    // a001.xml, or A001.MOV and A001.mov) would share a destination: each such repeat is placed
    // with the next group, which renaming then keeps apart.
    std::vector<Member> pending = all_members;
    while (!pending.empty()) {
      std::vector<Member> members, later;
      std::unordered_set<std::string> suffixes;
      for (Member& m : pending) {
        const bool repeat = !suffixes.insert(ascii_lower(m.name.substr(stem.size()))).second;
        (repeat ? later : members).push_back(std::move(m));
      }
      pending = std::move(later);
      place_bundle(folder, stem, prefix, members, taken, plan);
    }
  }
  plan.media_only = true;
  return plan;
}

}  // namespace kivo::clips

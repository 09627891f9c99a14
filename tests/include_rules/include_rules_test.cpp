// The arrows between rooms, as the build draws them: a file may include "room/file.h" only when
// the target it is built into links that room's library, directly or through another room.
// CMake writes the rooms, each target's links and its files (kivo_write_include_rules).

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Target {
  std::string name;
  std::set<std::string> links;  // itself and every library it links
  std::vector<std::string> files;
};

struct Rules {
  std::map<std::string, std::string> room_target;  // include folder -> library
  std::vector<Target> targets;
};

// The folder of a `#include "folder/…"` line, or empty.
std::string included_folder(std::string_view line, std::string* header) {
  std::size_t at = line.find_first_not_of(" \t");
  if (at == std::string_view::npos || line[at] != '#') return "";
  at = line.find_first_not_of(" \t", at + 1);
  if (at == std::string_view::npos || line.substr(at, 7) != "include") return "";
  at = line.find_first_not_of(" \t", at + 7);
  if (at == std::string_view::npos || line[at] != '"') return "";
  std::size_t end = line.find('"', at + 1), slash = line.find('/', at + 1);
  if (end == std::string_view::npos || slash == std::string_view::npos || slash > end) return "";
  *header = std::string(line.substr(at, end + 1 - at));
  return std::string(line.substr(at + 1, slash - at - 1));
}

Rules read_rules(const std::string& path) {
  Rules r;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "room") {
      std::string folder, target;
      words >> folder >> target;
      r.room_target[folder] = target;
    } else if (kind == "target") {
      Target t;
      words >> t.name;
      for (std::string link; words >> link;) t.links.insert(link);
      r.targets.push_back(std::move(t));
    } else if (kind == "file" && !r.targets.empty()) {
      r.targets.back().files.push_back(line.substr(5));
    }
  }
  return r;
}

TEST(IncludeRules, EveryIncludeOfARoomIsOfARoomTheTargetLinks) {
  Rules rules = read_rules(KIVO_INCLUDE_RULES);
  // A generator that wrote nothing would let everything pass.
  ASSERT_GT(rules.room_target.size(), 10u) << KIVO_INCLUDE_RULES;
  ASSERT_TRUE(rules.room_target.count("base") && rules.room_target.count("main"));
  ASSERT_GT(rules.targets.size(), 20u);

  std::size_t checked = 0;
  std::vector<std::string> wrong;
  for (const Target& t : rules.targets) {
    for (const std::string& file : t.files) {
      std::ifstream in(file);
      EXPECT_TRUE(in) << "cannot read " << file;
      std::string line;
      for (int n = 1; std::getline(in, line); ++n) {
        std::string header;
        auto room = rules.room_target.find(included_folder(line, &header));
        if (room == rules.room_target.end()) continue;  // not a room: a generated or outside header
        ++checked;
        if (!t.links.count(room->second)) {
          wrong.push_back(file + ":" + std::to_string(n) + ": " + t.name + " includes " + header +
                          " but does not link " + room->second);
        }
      }
    }
  }
  EXPECT_GT(checked, 200u);
  std::string all;
  for (const std::string& w : wrong) all += "\n  " + w;
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " include(s) against the arrows:" << all;
}

}  // namespace

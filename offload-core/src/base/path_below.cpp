#include "base/path_below.h"

#include <string>
#include <vector>

namespace kivo {

namespace {

enum class Relation { kOutside, kSame, kBelow };

// Whether `s` has a ".." name.
bool has_parent_step(std::string_view s) {
  for (std::size_t at = s.find(".."); at != std::string_view::npos; at = s.find("..", at + 1)) {
    if ((at == 0 || s[at - 1] == '/') && (at + 2 == s.size() || s[at + 2] == '/')) return true;
  }
  return false;
}

// The next name of `s` from `at`, empty and "." names skipped; false past the last one.
bool next_name(std::string_view s, std::size_t& at, std::string_view& name) {
  while (at < s.size()) {
    std::size_t end = s.find('/', at);
    if (end == std::string_view::npos) end = s.size();
    name = s.substr(at, end - at);
    at = end + 1;
    if (!name.empty() && name != ".") return true;
  }
  return false;
}

bool absolute(std::string_view s) { return !s.empty() && s.front() == '/'; }

// Two paths without a ".." name, walked name by name in place.
Relation relate_plain(std::string_view base, std::string_view p) {
  std::size_t i = 0;
  std::size_t k = 0;
  std::string_view a;
  std::string_view b;
  if (absolute(base) != absolute(p)) {
    // A relative base holds an absolute path only when it has no names.
    if (absolute(base)) return Relation::kOutside;
    return next_name(base, i, a) ? Relation::kOutside : Relation::kBelow;
  }
  for (;;) {
    const bool more_a = next_name(base, i, a);
    const bool more_b = next_name(p, k, b);
    if (!more_a) return more_b ? Relation::kBelow : Relation::kSame;
    if (!more_b || a != b) return Relation::kOutside;
  }
}

// The lexical normal form: "/" for an absolute path, then its names; "." dropped, ".." taking
// the name before it away (or dropped at the root, kept at the start of a relative path).
std::vector<std::string_view> normal_form(std::string_view s) {
  std::vector<std::string_view> out;
  if (absolute(s)) out.emplace_back("/");
  std::size_t at = 0;
  std::string_view c;
  while (next_name(s, at, c)) {
    if (c == "..") {
      if (!out.empty() && out.back() != ".." && out.back() != "/") {
        out.pop_back();
      } else if (out.empty() || out.back() == "..") {
        out.emplace_back("..");
      }
      continue;
    }
    out.push_back(c);
  }
  return out;
}

Relation relate(std::string_view base, std::string_view p) {
  if (!has_parent_step(base) && !has_parent_step(p)) return relate_plain(base, p);
  const auto r = normal_form(base);
  const auto q = normal_form(p);
  if (r.size() > q.size()) return Relation::kOutside;
  for (std::size_t k = 0; k < r.size(); ++k) {
    if (r[k] != q[k]) return Relation::kOutside;
  }
  return r.size() == q.size() ? Relation::kSame : Relation::kBelow;
}

}  // namespace

bool at_or_below_text(std::string_view base, std::string_view p) {
  return relate(base, p) != Relation::kOutside;
}

bool lies_below_text(std::string_view base, std::string_view p) {
  return relate(base, p) == Relation::kBelow;
}

bool at_or_below(const std::filesystem::path& base, const std::filesystem::path& p) {
  return at_or_below_text(base.native(), p.native());
}

bool lies_below(const std::filesystem::path& base, const std::filesystem::path& p) {
  return lies_below_text(base.native(), p.native());
}

}  // namespace kivo

/*
 * Serves the page files, the icons and the interface script from the resource bundle linked into
 * the program. Each public lookup puts its own prefix before the name and goes through one cache,
 * which a mutex guards for callers on several threads. The views handed out point into bytes that
 * the cache keeps and does not release.
 */
#include "main/page_assets.h"

#include <gio/gio.h>

#include <map>
#include <mutex>

extern "C" GResource* kivo_page_get_resource(void);

namespace kivo::main {

namespace {

// Decompressed files, kept for the life of the process (the page is small and read often).
std::optional<std::string_view> lookup(const std::string& resource_path) {
  static std::mutex mu;
  // Allocated and not deleted, so views stay usable even while static objects are destroyed at
  // exit.
  static auto* cache = new std::map<std::string, GBytes*>();
  std::lock_guard lk(mu);
  auto it = cache->find(resource_path);
  if (it == cache->end()) {
    GBytes* bytes = g_resource_lookup_data(kivo_page_get_resource(), resource_path.c_str(),
                                           G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    // A miss is stored as a null entry, so asking again for the same unknown path skips the
    // bundle.
    it = cache->emplace(resource_path, bytes).first;
  }
  if (!it->second) return std::nullopt;
  gsize size = 0;
  const void* data = g_bytes_get_data(it->second, &size);
  return std::string_view(static_cast<const char*>(data), size);
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<std::string_view> page_file(std::string_view path) {
  // The prefix already ends in a slash, so a path that brings its own is refused.
  if (path.empty() || path.front() == '/') return std::nullopt;
  return lookup("/kivo/page/" + std::string(path));
}

std::optional<std::string_view> icon_file(std::string_view name) {
  return lookup("/kivo/icons/" + std::string(name));
}

std::string_view page_api_script() { return lookup("/kivo/page_api.js").value_or(""); }

std::string content_type(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [ext, type] : kTypes) {
    // The comparison is case-sensitive: "a.png" is an image, "a.PNG" falls through to the general
    // type.
    if (ends_with(path, ext)) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace kivo::main

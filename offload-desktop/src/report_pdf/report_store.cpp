/*
 * Keeps report pages in one process-wide map under their suffix, from storing until removal. A
 * lookup succeeds only when the view's label and the requested path name the same suffix, so a
 * view cannot fetch another's page. One mutex guards the map, and the shared pointer handed out
 * keeps a page alive after its removal.
 */
#include "report_pdf/report_store.h"

#include <glib.h>

#include <map>
#include <mutex>

namespace kivo::report_pdf {

namespace {

struct Store {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> pages;
};

// Never freed, so a thread still calling during exit cannot meet a destroyed mutex or map.
Store& store() {
  static auto* s = new Store();
  return *s;
}

}  // namespace

void store_report_page(const std::string& suffix, std::shared_ptr<const std::string> html) {
  std::lock_guard lk(store().mu);
  store().pages[suffix] = std::move(html);
}

void remove_report_page(const std::string& suffix) {
  std::lock_guard lk(store().mu);
  store().pages.erase(suffix);
}

std::shared_ptr<const std::string> lookup_report_page(std::string_view label,
                                                      std::string_view path) {
  // The bare prefix is refused too, so the suffix below is never empty.
  if (label.size() <= std::string_view(kReportViewPrefix).size() ||
      !label.starts_with(kReportViewPrefix)) {
    return nullptr;
  }
  std::string_view suffix = label.substr(std::string_view(kReportViewPrefix).size());
  while (path.starts_with('/')) path.remove_prefix(1);
  // For the label "report-pdf-7", "/7.html" matches and "/8.html" does not.
  if (!path.ends_with(".html") || path.substr(0, path.size() - 5) != suffix) return nullptr;
  std::lock_guard lk(store().mu);
  auto it = store().pages.find(suffix);
  if (it == store().pages.end()) return nullptr;
  return it->second;
}

Result<std::string> report_scheme_url(const std::string& suffix) {
  std::string url = "rozaveruva://report/" + suffix + ".html";
  GError* err = nullptr;
  if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, &err)) {
    std::string text = err ? err->message : "the report address is not valid";
    g_clear_error(&err);
    return fail(Error::other(text));
  }
  return url;
}

}  // namespace kivo::report_pdf

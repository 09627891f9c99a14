/*
 * Picks the page for a report window's request: the PDF job's own page first, else what the one
 * process-wide store answers, under the mutex that also guards replacing it.
 */
#include "main/report_scheme.h"

#include <mutex>

#include "main/window_events.h"
#include "report_pdf/report_store.h"

namespace kivo::main {

namespace {

// Never freed, so a request during process exit still finds it.
std::mutex& store_mu() {
  static auto* mu = new std::mutex();
  return *mu;
}

ReportPageStore& store() {
  static auto* s = new ReportPageStore();
  return *s;
}

}  // namespace

void set_report_page_store(ReportPageStore s) {
  std::lock_guard lk(store_mu());
  store() = std::move(s);
}

std::optional<std::string> serve_report_scheme(std::string_view label, std::string_view path) {
  if (!is_report_pdf_window(label)) return std::nullopt;
  if (path.empty()) path = "/";
  if (auto page = report_pdf::lookup_report_page(label, path)) return *page;
  // Held while the store runs, so a store must not call set_report_page_store: the mutex is not
  // recursive.
  std::lock_guard lk(store_mu());
  if (!store()) return std::nullopt;
  return store()(path);
}

}  // namespace kivo::main

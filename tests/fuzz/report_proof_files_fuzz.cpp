// The report's readers of a card folder's proof files ("checksums.csv", "paths.tsv") and the
// files page built from them: any bytes give rows or none, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "report/files_page.h"
#include "report/report_page.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& row : kivo::report::read_checksums_csv(text)) {
    (void)kivo::report::size_text(row.size);
    (void)kivo::report::html_escape(row.path);
  }
  (void)kivo::report::read_left_on_card(text);
  return 0;
}

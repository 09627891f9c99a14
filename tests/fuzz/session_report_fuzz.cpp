// The session report request as the page sends it: any JSON gives a report or a refusal, and a
// decoded report always renders.
#include <cstddef>
#include <cstdint>
#include <string>

#include "main/requests.h"
#include "report/report_page.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  kivo::main::Json j = kivo::main::Json::parse(text, nullptr, false);
  if (j.is_discarded()) return 0;
  auto report = kivo::main::decode_session_report(j);
  if (!report) return 0;
  // The files page reads card folders: keep the fuzzer off the file system.
  for (auto& card : report->cards) card.card_dirs.clear();
  (void)kivo::report::render_report_html(*report, report->destinations.size(), {"host", "0", 0});
  return 0;
}

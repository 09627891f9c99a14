// The pages the report scheme serves: each only to the hidden print view of its own suffix.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kivo::report_pdf {

inline constexpr char kReportViewPrefix[] = "report-pdf-";

void store_report_page(const std::string& suffix, std::shared_ptr<const std::string> html);
void remove_report_page(const std::string& suffix);
// The page stored for the view labelled "report-pdf-" + suffix when the path, leading "/"s
// removed, is suffix + ".html"; none otherwise.
std::shared_ptr<const std::string> lookup_report_page(std::string_view label,
                                                      std::string_view path);
// "rozaveruva://report/{suffix}.html", checked as an address.
Result<std::string> report_scheme_url(const std::string& suffix);

}  // namespace kivo::report_pdf

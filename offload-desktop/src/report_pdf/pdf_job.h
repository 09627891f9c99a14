// The report PDF job: prints each written report page once through a hidden view, checks the
// PDF and places it beside every report that shares the page, and logs each outcome to
// "report-pdf.log" in the data folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "report/report_files.h"
#include "report_pdf/print_host.h"

namespace kivo::report_pdf {

// The reason of every print where the program has no window layer to print with (the test host).
inline constexpr char kNoPrinterReason[] = "this program has no web view to print with";

struct PdfJobOptions {
  std::chrono::milliseconds deadline = std::chrono::seconds(20);  // loading and printing one page
  std::chrono::milliseconds poll = std::chrono::milliseconds(40);
};

// The hidden view's size for the paper: the page at 96 pixels per inch, rounded.
ViewSize view_size(bool letter);
// True when the text, trimmed, is "letter" in any ASCII case.
bool paper_is_letter(std::string_view paper);

// One line per job, in order. `host` null: every print fails with kNoPrinterReason.
std::vector<std::string> print_reports_to_pdf(PrintHost* host,
                                              const std::vector<report::PdfJob>& jobs, bool letter,
                                              const PdfJobOptions& options = {});
// Starts the job on a detached thread of its own; its lines go to the log.
void start_report_pdf_thread(std::shared_ptr<PrintHost> host, std::vector<report::PdfJob> jobs,
                             bool letter);
// PDF threads started and not yet finished (an update must not restart the program under one).
int running_pdf_jobs();

// Appends "SECONDS LINE" to "report-pdf.log", a small log of the data folder
// (settings/small_log.h); without a data folder, or on any failure, nothing happens.
void report_pdf_log(const std::string& line);

// The report's path with the extension "pdf".
std::filesystem::path pdf_path_for(const std::filesystem::path& report);
std::optional<std::filesystem::path> report_pdf_exists(const std::filesystem::path& report);
// The PDF beside the report the page names, as text; none on any failure.
std::optional<std::string> report_pdf_path_work(const std::string& path);

// Pages counted by their "/Type /Page" entries (uncompressed objects only).
std::uint64_t count_pdf_pages(std::string_view bytes);
// 8 pages more than every 12 file rows, card rows and note items; a PDF that reaches it is not
// the report.
std::uint64_t report_page_limit(std::string_view html);
// Copies the PDF beside the report under a ".partial" name through `files` (the view below the
// report's destination folder), flushes it and moves it to `target` without ever replacing a
// file; the reason when it could not.
std::optional<std::string> place_pdf_atomically(const std::filesystem::path& temp,
                                                const std::filesystem::path& target,
                                                platform::FileSystem& files);

}  // namespace kivo::report_pdf

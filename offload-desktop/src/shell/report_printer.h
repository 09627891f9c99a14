// Report printing on WebKitGTK: hidden views that load report pages from the report scheme and
// print them with a WebKitPrintOperation to "Print to File". Every GTK and WebKit call runs on
// the main thread; the job's thread posts it there and waits for the answer with a deadline.
#pragma once

#include <memory>

#include "report_pdf/print_host.h"

namespace kivo::shell {

// The process's printer (shared by every report run).
std::shared_ptr<report_pdf::PrintHost> report_printer();

}  // namespace kivo::shell
